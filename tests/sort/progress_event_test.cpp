// The read count line is the one progress message a terminal shows in place: the console sink
// tells it from every other message by its text alone.
#include "sort/progress_event.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReadCountMessage, IsTheCountInDecimalAndTheFixedText) {
  EXPECT_EQ(ReadCountMessage(0), "0 record(s) read.");
  EXPECT_EQ(ReadCountMessage(1000), "1000 record(s) read.");
  EXPECT_EQ(ReadCountMessage(2147483648), "2147483648 record(s) read.");
}

TEST(ReadCountMessage, IsToldFromEveryOtherProgressMessage) {
  struct Case {
    const char* text;
    bool count;
  };
  const Case cases[] = {
      {"1000 record(s) read.", true},
      {"7 record(s) read.", true},
      {"12 record(s) written.", false},
      {"3 duplicate record(s) ignored.", false},
      {" record(s) read.", false},
      {"record(s) read.", false},
      {"-5 record(s) read.", false},
      {"1 000 record(s) read.", false},
      {"1000 record(s) read", false},
      {"1000 record(s) read. ", false},
      {"Reading...", false},
      {"Maximum memory used: 33,554,432 bytes", false},
      {"Sorting/Writing to file 3...", false},
      {"Waiting for another Mirdax run using 12 record(s) read.", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsReadCountMessage(c.text), c.count) << c.text;
  for (std::int64_t n : {0, 999, 1000, 123456789}) EXPECT_TRUE(IsReadCountMessage(ReadCountMessage(n))) << n;
}

}  // namespace
