/*
 * Runs StatusText over a table of progress lines, elapsed times and terminal widths and compares
 * the whole text it returns.
 */
#include "app/status_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kind = ProgressLine::Kind;

TEST(StatusLine, GivesTheShareAndOnceTheRateIsSteadyTheTimeLeft) {
  struct Case {
    const char* what;
    ProgressLine line;
    std::int64_t milliseconds;
    int columns;
    std::string status;
  };
  const std::string group = "Merging files 0 - 4 into 7";
  // With 25 of 100 done in 3000 ms, the other 75 take 9000 ms at that rate, shown as 0:09; 10 of
  // 100 in 20 s leave 180 s, shown as 3:00. After 1999 ms, or with 4 % done, no time left is
  // given. With a total of 0 there is no share, so the bytes read take its place. The bare text of
  // 20 characters fits in 21 columns, but the 28 with the share do not, so the share is dropped; 0
  // columns sets no limit.
  const Case cases[] = {
      {"no figures", ProgressLine("Reading..."), 5000, 80, "Reading..."},
      {"a share", ProgressLine("5000 record(s) read.", Kind::ReadCount, 45, 100), 1000, 80,
       "5000 record(s) read.  [45 %]"},
      {"a steady rate", ProgressLine("5000 record(s) read.", Kind::ReadCount, 25, 100), 3000, 80,
       "5000 record(s) read.  [25 %, about 0:09 left]"},
      {"too early for a rate", ProgressLine(group, Kind::MergeGroup, 25, 100), 1999, 80, group + "  [25 %]"},
      {"too little done for a rate", ProgressLine(group, Kind::MergeGroup, 4, 100), 60000, 80, group + "  [4 %]"},
      {"no estimate asked", ProgressLine(group, Kind::MergeGroup, 50, 100), -1, 80, group + "  [50 %]"},
      {"done", ProgressLine(group, Kind::MergeGroup, 100, 100), 9000, 80, group + "  [100 %]"},
      {"minutes", ProgressLine(group, Kind::MergeGroup, 10, 100), 20000, 80, group + "  [10 %, about 3:00 left]"},
      {"a stream", ProgressLine("5000 record(s) read.", Kind::ReadCount, 52345678, 0), 3000, 80,
       "5000 record(s) read.  [52.3 MB read]"},
      {"a short stream", ProgressLine("Sorting/Writing to file 0...", Kind::RunWritten, 999, 0), 3000, 80,
       "Sorting/Writing to file 0...  [999 bytes read]"},
      {"no bytes of a stream yet", ProgressLine("7 record(s) read.", Kind::ReadCount, 0, 0), 3000, 80,
       "7 record(s) read."},
      {"a narrow terminal", ProgressLine("5000 record(s) read.", Kind::ReadCount, 45, 100), 1000, 21,
       "5000 record(s) read."},
      {"no width known", ProgressLine("5000 record(s) read.", Kind::ReadCount, 45, 100), 1000, 0,
       "5000 record(s) read.  [45 %]"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.line, c.milliseconds, c.columns), c.status) << c.what;
}

}  // namespace
