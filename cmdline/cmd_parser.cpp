/*
 * Parse runs the loop: CutToken takes one word off the front of the text, ClassifyToken decides
 * whether it is a switch, and the matching virtual handler receives it. The handlers here do
 * nothing, so a derived class gives the switches and arguments their meaning. An empty token is
 * the end signal, which CutToken gives only when the text is used up.
 */
#include "cmdline/cmd_parser.h"

#include <utility>

#include "cmdline/string_routines.h"

void TKzCmdParser::HandleSwitch(const std::string&, const std::string&) {}

void TKzCmdParser::HandleArgument(const std::string&) {}

bool TKzCmdParser::KeepsWholeValue(const std::string&) const { return false; }

void TKzCmdParser::Parse(const std::string& commandLine) {
  std::string remaining = commandLine;
  std::string token;
  bool isSwitch = false;
  std::string name;
  std::string value;
  for (;;) {
    CutToken(remaining, token);
    if (token.empty()) return;
    ClassifyToken(token, isSwitch, name, value);
    if (isSwitch) {
      if (value.size() > MaxSwitchValueLength && !KeepsWholeValue(name)) value.resize(MaxSwitchValueLength);
      HandleSwitch(name, value);
    } else {
      HandleArgument(token);
    }
  }
}

void TKzCmdParser::CutToken(std::string& remaining, std::string& token) {
  for (;;) {
    std::string trimmed = TrimSeparators(remaining);
    if (trimmed.empty() || trimmed.front() != WordMark) {
      // Only a blank ends a plain word; a tab between two letters stays inside the token, though
      // trimming removes it at the ends.
      std::size_t blank = trimmed.find(' ');
      if (blank == std::string::npos) {
        token = std::move(trimmed);
        remaining.clear();
      } else {
        token = trimmed.substr(0, blank);
        remaining = trimmed.substr(blank + 1);
      }
      return;
    }
    // An enclosed word is taken byte for byte, blanks and control characters included.
    std::size_t close = trimmed.find(WordMark, 1);
    // Without a closing mark the word runs to the end of the text.
    if (close == std::string::npos) close = trimmed.size();
    token = trimmed.substr(1, close - 1);
    remaining = close < trimmed.size() ? trimmed.substr(close + 1) : std::string();
    // An empty token ends the parse, so an empty enclosed word is passed over instead.
    if (!token.empty()) return;
  }
}

void TKzCmdParser::ClassifyToken(const std::string& token, bool& isSwitch, std::string& name, std::string& value) {
  // A lone "-" or "/" is a plain argument. An enclosed word has lost its marks by now, so it can
  // be a switch too.
  isSwitch = token.size() >= 2 && (token[0] == '-' || token[0] == '/');
  if (!isSwitch) {
    name.clear();
    value.clear();
    return;
  }
  std::size_t equals = token.find('=');
  if (equals == std::string::npos) {
    // Without "=" only one letter names the switch, so "/F80" reads as "/F=80".
    name = UpperCaseAZ(token.substr(1, 1));
    value = token.substr(2);
  } else {
    // The first "=" splits, so "/d=a=b" gives the name "D" and the value "a=b".
    name = UpperCaseAZ(token.substr(1, equals - 1));
    value = token.substr(equals + 1);
  }
}
