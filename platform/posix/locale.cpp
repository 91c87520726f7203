/*
 * Reads the upper case of a byte and the thousands separator from the user's locale, through
 * locale objects of its own that leave the process-wide locale alone.
 */
#include "platform/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>

namespace {

locale_t UserLocale(int mask) {
  locale_t loc = ::newlocale(mask, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) loc = ::newlocale(mask, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

unsigned char LocaleUpperByte(unsigned char b) {
  // Made on the first call and kept for the life of the process, so later calls skip the lookup.
  static const locale_t loc = UserLocale(LC_CTYPE_MASK);
  if (loc == static_cast<locale_t>(0)) return static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
  int upper = ::toupper_l(b, loc);
  return (upper >= 0 && upper <= 255) ? static_cast<unsigned char>(upper) : b;
}

std::string ThousandsSeparator() {
  locale_t loc = UserLocale(LC_NUMERIC_MASK);
  const char* text = loc != static_cast<locale_t>(0) ? ::nl_langinfo_l(THOUSEP, loc) : nullptr;
  // The C locale has an empty separator, which becomes a comma here.
  std::string separator = (text != nullptr && *text != '\0') ? text : ",";
  if (loc != static_cast<locale_t>(0)) ::freelocale(loc);
  return separator;
}
