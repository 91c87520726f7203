/*
 * Joins program arguments into one string and supplies the pieces that take it apart again:
 * trimming, splitting off the last word, and reading numbers. JoinArguments and the splitting
 * routines depend on the same WordMark rule, so a change to what gets enclosed must be matched
 * where words are cut. The routines share no state; results come back as return values or through
 * reference parameters.
 */
#include "cmdline/string_routines.h"

#include <limits>
#include <utility>

namespace {

// The cast matters where char is signed: bytes from 128 up would be negative there and count as
// blanks, so trimming would eat non-ASCII letters.
bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// WordMark has code 0 and would pass as a control character; trimming it would destroy the
// enclosure.
bool IsSeparator(char c) { return c != WordMark && IsControlOrBlank(c); }

// An argument the split at blanks would not give back as it is; an empty one would vanish.
bool NeedsWordMark(const std::string& argument) {
  // The empty test comes first because front() and back() need a character. A tab in the middle
  // needs no mark, as words are cut only at blanks.
  return argument.empty() || argument.find(' ') != std::string::npos || IsControlOrBlank(argument.front()) ||
         IsControlOrBlank(argument.back());
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the hexadecimal prefix that text starts with, 0 when it has none.
std::size_t HexPrefixLength(const std::string& text) {
  // The text must not be empty, which TryStrToInt32 ensures. "0X" is not a prefix, so "0X1F" goes
  // on to the decimal reader and fails at the "X".
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return 1;
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'x') return 2;
  return 0;
}

}  // namespace

std::string TrimSeparators(const std::string& text) {
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && IsSeparator(text[first])) ++first;
  while (end > first && IsSeparator(text[end - 1])) --end;
  return text.substr(first, end - first);
}

std::string JoinArguments(const std::vector<std::string>& arguments) {
  std::string commandLine;
  for (const std::string& argument : arguments) {
    if (NeedsWordMark(argument)) {
      commandLine += WordMark;
      commandLine += argument;
      commandLine += WordMark;
    } else {
      commandLine += argument;
    }
    commandLine += ' ';
  }
  return commandLine;
}

bool EndsInEmptyWord(const std::string& text) {
  const std::string trimmed = TrimSeparators(text);
  // Two marks side by side can only be an empty enclosure in joined text, since JoinArguments puts
  // a blank between neighbouring arguments.
  return trimmed.size() >= 2 && trimmed[trimmed.size() - 2] == WordMark && trimmed.back() == WordMark;
}

std::string UpperCaseAZ(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::size_t LastPos(const std::string& sub, const std::string& text) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (sub.empty() || sub.size() > text.size()) return 0;
  for (std::size_t start = text.size() - sub.size() + 1; start > 0; --start) {
    if (text.compare(start - 1, sub.size(), sub) == 0) return start;
  }
  return 0;
}

void SplitLastToken(const std::string& text, std::string& rest, std::string& last) {
  // Built in locals first: callers may pass the same string as text and rest.
  std::string trimmed = TrimSeparators(text);
  std::string newRest;
  std::string newLast;
  // A last word enclosed in this byte: the word is what follows the opening one.
  const auto splitAt = [&](char enclosure) {
    // With the closing byte gone, the last one left is the opening one. For in "my out" it is at
    // position 4, so the last token is my out and the rest is in. If there is no opening byte, the
    // whole text becomes the last token.
    trimmed.pop_back();
    std::size_t open = LastPos(std::string(1, enclosure), trimmed);
    if (open == 0) {
      newLast = trimmed;
    } else {
      newLast = trimmed.substr(open);
      newRest = TrimSeparators(trimmed.substr(0, open - 1));
    }
  };
  if (!trimmed.empty() && trimmed.back() == WordMark) {
    splitAt(WordMark);
  } else if (!trimmed.empty() && trimmed.back() == '"') {
    splitAt('"');
  } else {
    std::size_t blank = LastPos(" ", trimmed);
    if (blank == 0) {
      newLast = trimmed;
    } else {
      // The 1-based position of the blank is also the 0-based index of the character after it: in
      // "a b c" it is 4, and substr(4) is "c".
      newLast = trimmed.substr(blank);
      newRest = TrimSeparators(trimmed.substr(0, blank - 1));
    }
  }
  rest = std::move(newRest);
  last = std::move(newLast);
}

bool TryStrToInt32(const std::string& text, std::int32_t& value) {
  if (text.empty()) return false;

  if (std::size_t prefix = HexPrefixLength(text); prefix != 0) {
    // A prefix without digits, such as "$", is no number.
    if (text.size() == prefix) return false;
    std::uint32_t bits = 0;
    for (std::size_t i = prefix; i < text.size(); ++i) {
      int digit = HexDigitValue(text[i]);
      if (digit < 0) return false;
      if (bits > 0x0FFFFFFFu) return false;  // a fifth nibble would not fit
      bits = (bits << 4) | static_cast<std::uint32_t>(digit);
    }
    // The 32 bits are read as two's complement: "$10" gives 16 and "$FFFFFFFF" gives -1. Leading
    // zeros do not count towards the size limit.
    value = static_cast<std::int32_t>(bits);
    return true;
  }

  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return false;
  // One more than the largest int32 is the magnitude of the smallest one.
  constexpr std::int64_t kMaxMagnitude = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text is.
    if (magnitude > kMaxMagnitude) return false;
  }
  // 2147483648 is accepted only with a minus sign.
  if (!negative && magnitude == kMaxMagnitude) return false;
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}
