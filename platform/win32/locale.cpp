#include "platform/locale.h"

#include <windows.h>

#include "platform/win32/wide.h"

unsigned char LocaleUpperByte(unsigned char b) {
  char c = static_cast<char>(b);
  ::CharUpperBuffA(&c, 1);
  return static_cast<unsigned char>(c);
}

// Wide, so that a separator outside ASCII (a no-break space) is UTF-8 like the rest of the console.
std::string ThousandsSeparator() {
  wchar_t text[8];
  int n = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, sizeof text / sizeof text[0]);
  // The count includes the terminating zero.
  return n > 1 ? Narrow(std::wstring(text, static_cast<std::size_t>(n - 1))) : ",";
}
