/*
 * Groups a number's decimal digits, asking for the separator once per process.
 */
#include "platform/locale.h"

std::string FormatThousands(std::uint64_t value) {
  static const std::string separator = ThousandsSeparator();
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // 1234567 gets separators at i = 1 and 4.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}
