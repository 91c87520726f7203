/*
 * Builds the numbered temporary file names and tells from a bare name, without the directory,
 * which kind it is. Both directions share the prefix and suffix constants, so a change to the name
 * format must be made in the builders and in ClassifyTempName together.
 */
#include "sort/temp_names.h"

#include <algorithm>

#include "platform/file_system.h"

namespace {

// Run numbers are written without leading zeros.
bool IsRunNumber(std::string_view number) {
  // The empty case needs its own test, since all_of holds for an empty range; "0" passes, "07"
  // does not.
  if (number.empty() || (number.size() > 1 && number[0] == '0')) return false;
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string RunFileName(const std::string& tempPath, std::int64_t n) {
  return tempPath + kRunFilePrefix + std::to_string(n) + kRunFileSuffix;
}

std::string AheadFileName(const std::string& tempPath, std::int64_t first, std::int64_t last) {
  return tempPath + kRunFilePrefix + std::to_string(first) + "-" + std::to_string(last) + kRunFileSuffix;
}

TempNameKind ClassifyTempName(std::string_view name) {
  for (const FixedTempName& fixed : kFixedTempNames) {
    if (SameFileName(name, fixed.name)) return fixed.kind;
  }
  const std::string_view prefix = kRunFilePrefix;
  const std::string_view suffix = kRunFileSuffix;
  // The length test comes first: it keeps the subtractions below from wrapping around.
  if (name.size() < prefix.size() + suffix.size() || !SameFileName(name.substr(0, prefix.size()), prefix) ||
      !SameFileName(name.substr(name.size() - suffix.size()), suffix)) {
    return TempNameKind::None;
  }
  const std::string_view numbers = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Splits at the first dash: "3-5" gives 3 and 5, while "3-5-7" leaves "5-7", which is no number.
  const std::size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return IsRunNumber(numbers) ? TempNameKind::RunFile : TempNameKind::None;
  return IsRunNumber(numbers.substr(0, dash)) && IsRunNumber(numbers.substr(dash + 1)) ? TempNameKind::AheadFile
                                                                                      : TempNameKind::None;
}
