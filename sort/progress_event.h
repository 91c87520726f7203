// The progress sink: one call per progress message. An empty event is not assigned, and senders
// test that before building a message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

using TProgressEvent = std::function<void(const std::string& text)>;

// The read count line, the one progress message whose next one may replace it on a terminal.
inline constexpr std::string_view kReadCountSuffix = " record(s) read.";

inline std::string ReadCountMessage(std::int64_t count) {
  return std::to_string(count) + std::string(kReadCountSuffix);
}

inline bool IsReadCountMessage(std::string_view text) {
  return text.size() > kReadCountSuffix.size() && text.ends_with(kReadCountSuffix) &&
         text.find_first_not_of("0123456789") == text.size() - kReadCountSuffix.size();
}
