// The user's locale, as far as the program uses it.
#pragma once

#include <cstdint>
#include <string>

// The single-byte upper case of b in the user's character set (LC_CTYPE); only bytes that the
// locale knows as lower-case letters of a single-byte code page change.
unsigned char LocaleUpperByte(unsigned char b);
// A whole number with its digits grouped in threes by the user's thousands separator
// (LC_NUMERIC), or by "," when the locale defines none.
std::string FormatThousands(std::uint64_t value);
