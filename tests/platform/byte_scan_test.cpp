#include "platform/byte_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// Every filler byte that the eight-byte scan flags without being a line end (all below 14, and
// their twins with the top bit set), and bytes that flag nothing. A line end at every offset of
// every length up to a few blocks: the sixteen-byte loop, the eight-byte loop and the last bytes
// each find it, and none stops at a filler or looks past the end.
TEST(ByteScan, FindsTheFirstCrOrLfAtEveryOffsetAmongLookalikeBytes) {
  const std::string fillers[] = {
      std::string("\x00\x01\x09\x0b\x0c\x0e", 6),
      "\x8a\x8d\x80\x8b\x8c\xff",
      "abcdefgh",
  };
  for (const std::string& filler : fillers) {
    for (std::size_t length = 0; length <= 40; ++length) {
      std::string bytes;
      for (std::size_t i = 0; i < length; ++i) bytes += filler[i % filler.size()];
      const char* begin = bytes.data();
      EXPECT_EQ(FindCrOrLf(begin, begin + length) - begin, static_cast<std::ptrdiff_t>(length))
          << "no line end, length " << length;
      for (std::size_t at = 0; at < length; ++at) {
        for (const char end : {'\r', '\n'}) {
          std::string hit = bytes;
          hit[at] = end;
          if (at + 1 < length) hit[at + 1] = end == '\r' ? '\n' : '\r';  // a later one is not the first
          const char* p = hit.data();
          EXPECT_EQ(FindCrOrLf(p, p + length) - p, static_cast<std::ptrdiff_t>(at))
              << "length " << length << ", line end " << int{end} << " at " << at;
        }
      }
      // A line end just past the end is not looked at.
      std::string past = bytes + '\n';
      EXPECT_EQ(FindCrOrLf(past.data(), past.data() + length) - past.data(), static_cast<std::ptrdiff_t>(length))
          << "line end past the end, length " << length;
    }
  }
}

}  // namespace
