// Small string routines of the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Encloses a program argument that must stay one word: one with a blank inside, or with a control
// character at an end, which the split at blanks would cut or trim away. No program argument can
// hold this byte, so a joined command line holds it only as such an enclosure, and a command line
// whose arguments need none reads exactly as it would without the rule.
constexpr char WordMark = '\0';

// Joins program arguments into one command line, each followed by one blank; an argument that
// needs it is enclosed in WordMark. An empty argument is an empty enclosure: the tokenizer passes
// over it, and the split of the file names takes it as an empty name.
std::string JoinArguments(const std::vector<std::string>& arguments);
// Whether the text's last word is an empty enclosure, that is an empty argument as joined.
bool EndsInEmptyWord(const std::string& text);

// The text with a-z upper-cased; every other byte is kept, whatever the locale.
std::string UpperCaseAZ(const std::string& text);
// 1-based position of the last occurrence of sub in text; 0 when absent, when sub is empty, or
// when sub is longer than text.
std::size_t LastPos(const std::string& sub, const std::string& text);
// Removes every character with a code from 1 to 32 from both ends: the separators around words,
// but not a WordMark.
std::string TrimSeparators(const std::string& text);
// Splits the trimmed text into the rest (trimmed) and its last token. A text ending in WordMark
// has the enclosed word as its last token, taken byte for byte; a text ending in a double quote
// has a quoted last token, which loses its quotes and may hold blanks.
void SplitLastToken(const std::string& text, std::string& rest, std::string& last);
// Reads a signed 32-bit number: [+|-]decimal, or $/x/X/0x followed by hex taken as a bit pattern.
// On failure value is left unchanged.
bool TryStrToInt32(const std::string& text, std::int32_t& value);
