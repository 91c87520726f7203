// The user's locale, as far as the program uses it.
#pragma once

#include <cstdint>
#include <string>

// The single-byte upper case of b in the user's 8-bit character set (LC_CTYPE on POSIX, the ANSI
// code page on Windows); a byte that is no lower-case letter there stays as it is.
unsigned char LocaleUpperByte(unsigned char b);
// The user's thousands separator (LC_NUMERIC on POSIX, the user locale on Windows), or "," when
// the locale defines none.
std::string ThousandsSeparator();
// A whole number with its digits grouped in threes by ThousandsSeparator().
std::string FormatThousands(std::uint64_t value);
