// Small string routines of the command line.
#pragma once

#include <cstdint>
#include <string>

// Removes every character with a code from 0 to 32 from both ends.
std::string TrimControls(const std::string& text);
// 1-based position of the last occurrence of sub in text; 0 when absent or longer than text.
std::size_t LastPos(const std::string& sub, const std::string& text);
// Splits the trimmed text into the rest and its last token (a quoted last token loses its quotes).
void SplitLastToken(const std::string& text, std::string& rest, std::string& last);
// Reads a signed 32-bit number: [+|-]decimal, or $/x/X/0x followed by hex taken as a bit pattern.
bool TryStrToInt32(const std::string& text, std::int32_t& value);
