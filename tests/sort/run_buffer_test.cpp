#include "sort/run_buffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sort/keys.h"

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

// Zero bytes that look like padding, keys that are prefixes of others, the highest byte, lengths
// on both sides of six.
const std::vector<std::string> kKeys = {
    "",          std::string(1, '\0'), std::string(2, '\0'), "a",      std::string("a\0", 2),
    "ab",        "abcde",              "abcdef",             "abcdeg", std::string("abcdef\0", 7),
    "abcdefa",   "abcdefb",            "abcdefab",           "b",      "\xff",
    "\xff\xff\xff\xff\xff\xff", "\xff\xff\xff\xff\xff\xff\xff", std::string("abcde\0", 6),
    std::string("abcd\0\0", 6), "abcd",
};

// Checks the promise of a code made from these keys on every pair of them.
void ExpectCodeOrdersKeys(const std::vector<std::string>& keys) {
  OrderCode code;
  for (const std::string& k : keys) code.Note(k);
  code.Finish();
  for (const std::string& a : keys) {
    for (const std::string& b : keys) {
      const std::uint64_t va = code.Of(a);
      const std::uint64_t vb = code.Of(b);
      ASSERT_LT(va, std::uint64_t{1} << kOrderBits);
      const std::int64_t la = static_cast<std::int64_t>(a.size());
      const std::int64_t lb = static_cast<std::int64_t>(b.size());
      const int bytes = Sign(CompareKeys(a, b));
      SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
      if (va != vb) {
        ASSERT_EQ(va < vb ? -1 : 1, bytes);
      } else if (OrderLengthsDecide(la, lb, code.Covered())) {
        ASSERT_EQ((la > lb) - (la < lb), bytes);
      } else {
        ASSERT_EQ(a.substr(0, code.Covered()), b.substr(0, code.Covered()));
      }
    }
  }
}

TEST(OrderCode, ValuesAndLengthsOrderKeysAsTheirBytesDoOrSayThatWholeKeysAreNeeded) {
  ExpectCodeOrdersKeys(kKeys);
  // Many distinct bytes: the 48 bits end inside the seventh position.
  std::vector<std::string> wide;
  std::mt19937 random(3);
  for (int n = 0; n < 300; ++n) {
    std::string k;
    for (std::size_t i = 0, len = random() % 12; i < len; ++i) k += static_cast<char>(random() % 256);
    wide.push_back(k);
  }
  ExpectCodeOrdersKeys(wide);
  // Few distinct bytes behind a shared beginning, and keys longer than the sixteen positions.
  std::vector<std::string> narrow;
  for (int n = 0; n < 300; ++n) {
    std::string k = "2026-12-22 ";
    for (std::size_t i = 0, len = random() % 10; i < len; ++i) k += "01"[random() % 2];
    narrow.push_back(k);
  }
  narrow.push_back(std::string(20, '0'));
  narrow.push_back(std::string(20, '0') + "1");
  ExpectCodeOrdersKeys(narrow);
}

TEST(OrderCode, PositionsWhereAllKeysAgreeTakeNoBits) {
  // Signs and blanks in front of the digits, as a numeric field's key has them.
  const std::vector<std::string> keys = {"\xff" "0001234567", "\xff" "0001234568", "\xff" "0009999999",
                                         "\xff" "0001234567"};
  OrderCode code;
  for (const std::string& k : keys) code.Note(k);
  code.Finish();
  EXPECT_NE(code.Of(keys[0]), code.Of(keys[1]));  // differ at the eleventh byte only
  EXPECT_LT(code.Of(keys[1]), code.Of(keys[2]));
  EXPECT_EQ(code.Of(keys[0]), code.Of(keys[3]));
  EXPECT_EQ(OrderCode::kPositions, code.Covered());  // past their ends all keys read as zero bytes
}

TEST(KeyLengthRule, GivesTheLengthOfTheBuiltKey) {
  InitKeyTables();
  const std::string record = "  -42 Hello world, a record of some length";
  const std::vector<TSortSpecs> cases = {
      {},
      {{.From = 3, .Len = 3, .Numeric = true}},
      {{.From = 7, .Len = 5, .Ascending = false}, {.From = 1, .Len = 0, .IgnoreCase = true}},
      {{.From = 1, .Len = 5, .Numeric = true}, {.From = 13, .Len = 0, .Numeric = true}},
  };
  for (const TSortSpecs& specs : cases) {
    EXPECT_EQ(static_cast<std::int64_t>(BuildKey(record, specs).size()),
              KeyLengthRule(specs).Of(static_cast<std::int64_t>(record.size())));
  }
}

TEST(EntryOrder, SettingTheValueKeepsTheRecordAndTheValueKeepsAllItsBits) {
  RunBuffer list;
  list.Add(std::string(32768, 'x'));
  SortEntry& e = list.Entries()[0];
  const std::uint64_t value = 0xfffffffffffe;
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
