// The program's names are UTF-8 inside; the wide file-system API of Windows takes UTF-16. Every
// file name crosses between the two here, and nowhere else.
#pragma once

#include <string>

// UTF-8 to UTF-16. A byte that is no part of a UTF-8 character becomes U+FFFD.
std::wstring Widen(const std::string& text);
// UTF-16 to UTF-8.
std::string Narrow(const std::wstring& text);
