#include "app/status_line.h"

#include <cstdio>

namespace {

// An estimate only once the phase has run this long and done this share of its bytes: before
// that, the rate of its first moments says little (not tuned).
constexpr std::int64_t kSteadyMilliseconds = 2000;
constexpr std::uint64_t kSteadyShareDivisor = 20;

std::string Duration(std::int64_t milliseconds) {
  const std::int64_t seconds = (milliseconds + 999) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::string Bytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

}  // namespace

std::string StatusText(const ProgressLine& line, std::int64_t phaseMilliseconds, int columns) {
  std::string text = line.text;
  if (line.total != 0) {
    const std::uint64_t done = line.done < line.total ? line.done : line.total;
    text += "  [" + std::to_string(done * 100 / line.total) + " %";
    if (phaseMilliseconds >= kSteadyMilliseconds && done >= line.total / kSteadyShareDivisor && done != 0 &&
        done < line.total) {
      const double left = static_cast<double>(phaseMilliseconds) * static_cast<double>(line.total - done) /
                          static_cast<double>(done);
      text += ", about " + Duration(static_cast<std::int64_t>(left)) + " left";
    }
    text += "]";
  } else if (line.kind != ProgressLine::Kind::MergeGroup && line.done != 0) {
    // A stream: its size is known only at its end.
    text += "  [" + Bytes(line.done) + " read]";
  }
  // The last column left free: a line that fills it wraps on some terminals.
  if (columns > 1 && text.size() > static_cast<std::size_t>(columns - 1)) text.resize(static_cast<std::size_t>(columns - 1));
  return text;
}
