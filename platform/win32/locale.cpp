#include "platform/locale.h"

#include <windows.h>

unsigned char LocaleUpperByte(unsigned char b) {
  char c = static_cast<char>(b);
  ::CharUpperBuffA(&c, 1);
  return static_cast<unsigned char>(c);
}

std::string ThousandsSeparator() {
  char text[8];
  int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, sizeof text);
  // The count includes the terminating zero.
  return n > 1 ? std::string(text, static_cast<std::size_t>(n - 1)) : ",";
}
