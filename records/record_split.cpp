#include "records/record_split.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "records/record_format.h"

namespace {

// The window read around an offset while looking for a line's start: most lines end within it.
constexpr std::int64_t kCutWindow = 4096;

bool IsLineEndByte(char c) { return c == kCr || c == kLf; }

// Reads up to n bytes at an input offset; fewer only at the input's end.
using ReadBytesAt = std::function<std::size_t(char* into, std::size_t n, std::int64_t at)>;

// The first line record start in [at, limit), or -1.
std::int64_t FindLineStart(const ReadBytesAt& read, std::int64_t at, std::int64_t limit, char* window) {
  // The byte before each candidate decides, so the window starts one byte early.
  for (std::int64_t pos = at - 1; pos + 1 < limit;) {
    const std::int64_t want = std::min(kCutWindow, limit - pos);
    const std::size_t got = read(window, static_cast<std::size_t>(want), pos);
    if (got < 2) return -1;
    for (std::size_t i = 1; i < got; ++i) {
      if (IsLineEndByte(window[i - 1]) && !IsLineEndByte(window[i])) return pos + static_cast<std::int64_t>(i);
    }
    // The last byte read starts the next window, as the one before its first candidate.
    pos += static_cast<std::int64_t>(got) - 1;
  }
  return -1;
}

std::vector<std::int64_t> Cut(const ReadBytesAt& read, std::int64_t from, std::int64_t before,
                              const std::vector<std::int64_t>& near, std::int32_t recordLength) {
  std::vector<std::int64_t> cuts;
  std::unique_ptr<char[]> window;
  std::int64_t last = from;
  for (std::size_t i = 0; i < near.size(); ++i) {
    const std::int64_t at = std::max(near[i], last + 1);
    const std::int64_t limit = std::min(before, i + 1 < near.size() ? std::max(near[i + 1], at + 1) : before);
    if (at >= limit) continue;
    std::int64_t cut = -1;
    if (recordLength > 0) {
      const std::int64_t n = recordLength;
      cut = from + (at - from + n - 1) / n * n;
      if (cut >= limit) cut = -1;
    } else {
      if (!window) window = std::make_unique_for_overwrite<char[]>(kCutWindow);
      cut = FindLineStart(read, at, limit, window.get());
    }
    if (cut < 0) continue;
    cuts.push_back(cut);
    last = cut;
  }
  return cuts;
}

}  // namespace

std::vector<std::int64_t> CutRecordStarts(File& file, std::int64_t from, std::int64_t before,
                                          const std::vector<std::int64_t>& near, std::int32_t recordLength) {
  return Cut([&file](char* into, std::size_t n, std::int64_t at) { return file.ReadAt(into, n, at); }, from, before,
             near, recordLength);
}

std::vector<std::int64_t> CutRecordStarts(std::string_view bytes, std::int64_t base, std::int64_t from,
                                          std::int64_t before, const std::vector<std::int64_t>& near,
                                          std::int32_t recordLength) {
  const auto read = [bytes, base](char* into, std::size_t n, std::int64_t at) {
    const auto offset = static_cast<std::size_t>(at - base);
    const std::size_t got = offset < bytes.size() ? std::min(n, bytes.size() - offset) : 0;
    if (got != 0) std::memcpy(into, bytes.data() + offset, got);
    return got;
  };
  return Cut(read, from, before, near, recordLength);
}
