#include "sort/run_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sort/keys.h"

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

// Keys around the five bytes an order value holds: zero bytes that look like padding, keys that
// are prefixes of others, the highest byte, lengths on both sides of the tag's limit.
const std::vector<std::string> kKeys = {
    "",          std::string(1, '\0'), std::string(2, '\0'), "a",       std::string("a\0", 2),
    "ab",        "abcd",               "abcde",              "abcdf",   std::string("abcde\0", 6),
    "abcdea",    "abcdeb",             "abcdeab",            "b",       "\xff",
    "\xff\xff\xff\xff\xff", "\xff\xff\xff\xff\xff\xff", std::string("abcd\0", 5), std::string("abc\0\0", 5),
    "abc",
};

TEST(EntryOrder, ValuesOrderKeysAsTheirBytesDoAndTiesAreEqualOrNeedWholeKeys) {
  for (const std::string& a : kKeys) {
    for (const std::string& b : kKeys) {
      const std::uint64_t va = EntryOrderOf(a);
      const std::uint64_t vb = EntryOrderOf(b);
      const int bytes = Sign(CompareKeys(a, b));
      SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
      if (va != vb) {
        EXPECT_EQ(va < vb ? -1 : 1, bytes);
      } else if (!OrderNeedsWholeKeys(va)) {
        EXPECT_EQ(0, bytes);
      } else {
        EXPECT_GT(a.size(), kOrderKeyBytes);
        EXPECT_GT(b.size(), kOrderKeyBytes);
      }
    }
  }
}

TEST(EntryOrder, SettingTheValueKeepsTheRecordAndTheValueKeepsAllItsBits) {
  RunBuffer list;
  list.Add(std::string(32768, 'x'));
  SortEntry& e = list.Entries()[0];
  const std::uint64_t value = EntryOrderOf("\xff\xff\xff\xff\xff\xff\xff");
  SetEntryOrder(e, value);
  EXPECT_EQ(value, EntryOrder(e));
  EXPECT_EQ(std::string(32768, 'x'), list[0]);
}

TEST(RunBuffer, RecordsKeepTheirBytesWhenTheArenaOutgrowsItsReservation) {
  RunBuffer list;
  list.Reserve(4, 10);
  std::vector<std::string> added;
  for (int n = 0; n < 50000; ++n) {
    added.push_back(std::string(static_cast<std::size_t>(n % 97), static_cast<char>('a' + n % 26)));
    list.Add(added.back());
  }
  ASSERT_EQ(added.size(), list.Count());
  for (std::size_t i = 0; i < added.size(); ++i) ASSERT_EQ(added[i], list[i]) << i;
  list.Clear();
  EXPECT_TRUE(list.Empty());
  list.Add("again");
  EXPECT_EQ("again", list[0]);
}

}  // namespace
