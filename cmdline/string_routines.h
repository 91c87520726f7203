// Small string routines of the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Removes every character with a code from 0 to 32 from both ends.
std::string TrimControls(const std::string& text);
// The text with a-z upper-cased; every other byte is kept, whatever the locale.
std::string UpperCaseAZ(const std::string& text);
// 1-based position of the last occurrence of sub in text; 0 when absent, when sub is empty, or
// when sub is longer than text.
std::size_t LastPos(const std::string& sub, const std::string& text);
// Splits the trimmed text into the rest (trimmed) and its last token. A text ending in a double
// quote has a quoted last token, which loses its quotes and may hold blanks.
void SplitLastToken(const std::string& text, std::string& rest, std::string& last);
// Reads a signed 32-bit number: [+|-]decimal, or $/x/X/0x followed by hex taken as a bit pattern.
// On failure value is left unchanged.
bool TryStrToInt32(const std::string& text, std::int32_t& value);
