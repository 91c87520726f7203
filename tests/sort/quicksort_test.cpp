#include "sort/quicksort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "sort/sort_fields.h"

namespace {

// Parts on threads of their own on any machine, one CPU too.
constexpr unsigned kThreads = 4;

void Fill(RunBuffer& list, const std::vector<std::string>& records) {
  for (const std::string& r : records) list.Add(r);
}

std::vector<std::string> Contents(const RunBuffer& list) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < list.Count(); ++i) out.emplace_back(list[i]);
  return out;
}

std::vector<std::string> Sorted(const std::vector<std::string>& records, const TSortSpecs& specs) {
  RunBuffer list;
  Fill(list, records);
  QuickSort(list, 0, static_cast<std::int64_t>(list.Count()) - 1, specs, kThreads);
  return Contents(list);
}

// The partition scheme written out plainly: both keys built afresh for every comparison, the
// left part by recursion, the right part by the next pass.
int ReferenceCompare(const std::string& a, const std::string& b, const TSortSpecs& specs) {
  const std::string keyB = BuildKey(b, specs);
  const std::string keyA = BuildKey(a, specs);
  return keyA.compare(keyB);
}

void ReferenceSort(std::vector<std::string>& list, std::int64_t l, std::int64_t r,
                   const TSortSpecs& specs) {
  if (r <= l) return;
  std::int64_t i;
  do {
    i = l;
    std::int64_t j = r;
    const std::string pivot = list[(l + r) / 2];
    do {
      while (ReferenceCompare(list[i], pivot, specs) < 0) ++i;
      while (ReferenceCompare(list[j], pivot, specs) > 0) --j;
      if (i <= j) {
        std::swap(list[i], list[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) ReferenceSort(list, l, j, specs);
    l = i;
  } while (i < r);
}

TEST(QuickSort, EqualKeysComeOutInPartitionOrder) {
  struct Case {
    std::vector<std::string> records;
    std::vector<std::string> ordered;
  };
  const Case cases[] = {
      {{"xa", "xb"}, {"xb", "xa"}},
      {{"xa", "xb", "xc"}, {"xc", "xb", "xa"}},
      {{"xa", "xb", "xc", "xd"}, {"xc", "xd", "xa", "xb"}},
      {{"xa", "xb", "xc", "xd", "xe"}, {"xd", "xe", "xc", "xa", "xb"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Sorted(c.records, {Text(1, 1)}), c.ordered) << c.records.size() << " records";
  }
}

TEST(QuickSort, OrdersByFields) {
  struct Case {
    const char* name;
    TSortSpecs specs;
    std::vector<std::string> records;
    std::vector<std::string> ordered;
  };
  const Case cases[] = {
      {"whole records", {}, {"pear", "apple", "", "fig", "\xE4pfel", "app"},
       {"", "app", "apple", "fig", "pear", "\xE4pfel"}},
      {"already in order", {}, {"a", "b", "c", "d", "e", "f"}, {"a", "b", "c", "d", "e", "f"}},
      {"numeric", {Number(1, 3)}, {" 10", "  2", "-30", "  0", " -4"}, {"-30", " -4", "  0", "  2", " 10"}},
      {"numeric descending", {Number(1, 3, false)}, {" 10", "  2", "-30", "  0", " -4"},
       {" 10", "  2", "  0", " -4", "-30"}},
      {"text descending", {Text(1, 0, false)}, {"b", "ab", "c", "a", "ca"}, {"c", "ca", "b", "a", "ab"}},
      {"second field breaks ties", {Text(1, 1), Number(2, 2, false)}, {"a 1", "b 9", "a 3", "b-2"},
       {"a 3", "a 1", "b 9", "b-2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Sorted(c.records, c.specs), c.ordered) << c.name;
}

TEST(QuickSort, EmptyAndSingleRangesBuildNoKey) {
  const TSortSpecs tooLong = {Text(5, 1)};
  RunBuffer list;
  EXPECT_NO_THROW(QuickSort(list, 0, -1, tooLong));
  list.Add("ab");
  list.Add("cd");
  EXPECT_NO_THROW(QuickSort(list, 0, 0, tooLong));
  EXPECT_NO_THROW(QuickSort(list, 1, 0, tooLong));
  EXPECT_EQ(Contents(list), (std::vector<std::string>{"ab", "cd"}));
}

TEST(QuickSort, MatchesThePlainSchemeOnRandomLists) {
  struct Case {
    const char* name;
    TSortSpecs specs;
    // Bytes every record starts with.
    std::string shared;
    // Random bytes after them: at least this many more, of this alphabet.
    std::size_t randomLength = 0;
    std::string alphabet = "aAbB -+19\xE9";
  };
  // Keys that share their first 20 bytes tie on every order value the run's code can hold, so
  // only the whole keys tell them apart.
  const std::string twenty(20, 'k');
  const Case cases[] = {
      {"whole records", {}, ""},
      {"one byte", {Text(1, 1)}, ""},
      {"rest descending", {Text(2, 0, false)}, ""},
      {"case folded", {Caseless(1, 2)}, ""},
      {"numeric descending then text", {Number(3, 3, false), Text(1, 1)}, ""},
      {"key parts of varying length", {Text(4, 0), Caseless(1, 2)}, ""},
      {"whole records longer than the order code", {}, twenty},
      {"a field longer than the order code", {Text(1, 28)}, twenty + "abcd"},
      // Keys that almost never tie: the scans' swaps, not equal keys, decide the order.
      {"distinct whole records", {}, "", 12, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
  };
  // A small alphabet and short records give many equal keys, whose order the scheme fixes.
  std::mt19937 random(20240611);
  for (const Case& c : cases) {
    // The largest size splits into parts big enough to be sorted on threads of their own.
    for (int size : {2, 3, 7, 50, 1000, 4000, 60000}) {
      const std::size_t minLength = c.randomLength + (c.specs.empty() ? 0 : 6);
      std::vector<std::string> records;
      for (int n = 0; n < size; ++n) {
        std::string r(minLength + random() % 4, ' ');
        for (char& ch : r) ch = c.alphabet[random() % c.alphabet.size()];
        records.push_back(c.shared + r);
      }
      // A part of the list, so that entries outside the range are seen to stay put.
      const std::int64_t l = size > 10 ? 3 : 0;
      const std::int64_t r = size > 10 ? size - 4 : size - 1;
      RunBuffer list;
      Fill(list, records);
      QuickSort(list, l, r, c.specs, kThreads);
      ReferenceSort(records, l, r, c.specs);
      ASSERT_EQ(Contents(list), records) << c.name << ", " << size << " records";
    }
  }
}

TEST(QuickSort, RecordTooShortStopsTheSort) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::string message;
  };
  const Case cases[] = {
      {"From beyond the end", {"abc", "abc", "abc", "x"},
       "Illegal sort field: From=2 beyond end of line: \r\nx"},
      {"Len beyond the end", {"abc", "abc", "ab"}, "Illegal sort field: Len=2 beyond end of line: \r\nab"},
      {"the pivot is keyed first", {"a", "b", "xyz"}, "Illegal sort field: From=2 beyond end of line: \r\nb"},
  };
  for (const Case& c : cases) {
    try {
      Sorted(c.records, {Text(2, 2)});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

TEST(QuickSort, RecordTooShortInALargeListIsTheOneThePlainSchemeMeetsFirst) {
  std::mt19937 random(7);
  std::vector<std::string> records;
  for (int n = 0; n < 50000; ++n) records.push_back(std::to_string(random() % 100000) + "-record");
  records[20000].assign(1, 'a');  // far from where the scans start
  records[49990].assign(1, 'b');  // met early by the downward scan
  std::string expected;
  try {
    std::vector<std::string> copy = records;
    ReferenceSort(copy, 0, static_cast<std::int64_t>(copy.size()) - 1, {Text(2, 3)});
  } catch (const EAbort& e) {
    expected = e.Message();
  }
  ASSERT_FALSE(expected.empty());
  try {
    Sorted(records, {Text(2, 3)});
    ADD_FAILURE() << "no error";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), expected);
  }
}

}  // namespace
