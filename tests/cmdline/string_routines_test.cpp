/*
 * Runs the command line's text helpers over tables of inputs and expected results, covering number
 * reading, splitting off the last word, finding the last occurrence and trimming. Outputs that a
 * helper writes through references start with marker values, so a missing or unwanted write shows
 * up. The loops name the failing text in their messages, since many rows share one assertion.
 */
#include "cmdline/string_routines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace {

TEST(TryStrToInt32, ReadsDecimalAndHexOrFails) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> expected;  // nullopt: the text must be refused
  };
  // A hex text fills the 32 bits directly, so $FFFFFFFF gives -1. The limit is on the value and
  // not the digit count: $000000001 passes with nine digits, while $100000000 needs a 33rd bit.
  // Signs go with decimal only.
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"+7", 7},
      {"-7", -7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"$10", 16},
      {"x1F", 31},
      {"X1f", 31},
      {"0xAbC", 0xABC},
      {"$FFFFFFFF", -1},
      {"$80000000", INT32_MIN},
      {"x7fffffff", INT32_MAX},
      {"$000000001", 1},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"x", std::nullopt},
      {"0x", std::nullopt},
      {"0X5", std::nullopt},
      {"-$5", std::nullopt},
      {"+0x5", std::nullopt},
      {"$G", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5a", std::nullopt},
      {"1e3", std::nullopt},
      {"--5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    // No row expects 12345, so finding it afterwards proves that nothing was stored.
    std::int32_t value = 12345;
    bool ok = TryStrToInt32(c.text, value);
    ASSERT_EQ(ok, c.expected.has_value());
    EXPECT_EQ(value, c.expected.value_or(12345)) << "a refused text must leave the value alone";
  }
}

TEST(SplitLastToken, TakesTheLastWordOrQuotedName) {
  struct Case {
    std::string text;
    std::string rest;
    std::string last;
  };
  // A final quote makes the token reach back to the quote before it, even without a blank in
  // front: x"y z" splits into x and y z.
  const Case cases[] = {
      {"a.txt b.txt ", "a.txt", "b.txt"},
      {"  /S=1,3   a.txt \t b.txt\r\n", "/S=1,3   a.txt", "b.txt"},
      {"one", "", "one"},
      {"", "", ""},
      {" \t ", "", ""},
      {"a.txt \"my file.txt\" ", "a.txt", "my file.txt"},
      {"\"in file\" \"out file\"", "\"in file\"", "out file"},
      {"\"in file\"", "", "in file"},
      {"a.txt \"\"", "a.txt", ""},
      {"a.txt name\"", "", "a.txt name"},  // no opening quote: all of it without the final one
      {"x\"y z\"", "x", "y z"},
      {"a\tb", "", "a\tb"},  // only a blank separates words
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'");
    std::string rest = "stale";
    std::string last = "stale";
    SplitLastToken(c.text, rest, last);
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(last, c.last);
  }
}

TEST(SplitLastToken, RestMayBeTheInputString) {
  std::string text = "a b c";
  std::string last;
  // The input is also the output for the rest, so writing the rest too early would spoil the last
  // word.
  SplitLastToken(text, text, last);
  EXPECT_EQ(text, "a b");
  EXPECT_EQ(last, "c");
}

TEST(LastPos, FindsTheLastOccurrence) {
  struct Case {
    std::string sub;
    std::string text;
    std::size_t expected;
  };
  // Positions count from 1, which leaves 0 to mean not found; an empty sub also gives 0.
  const Case cases[] = {
      {"a", "banana", 6}, {"an", "banana", 4},  {"b", "banana", 1}, {"banana", "banana", 1},
      {"x", "banana", 0}, {"bananas", "banana", 0}, {"", "abc", 0},    {"a", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LastPos(c.sub, c.text), c.expected) << "'" << c.sub << "' in '" << c.text << "'";
  }
}

TEST(TrimSeparators, RemovesCodesFromOneToBlankFromBothEndsButNoWordMark) {
  const std::string mark(1, WordMark);
  const std::pair<std::string, std::string> cases[] = {
      {"\x01\t a \t b\r\n", "a \t b"},
      {"   ", ""},
      {"", ""},
      {"\xE9t\xE9", "\xE9t\xE9"},  // bytes above 127 are no separators
      {"\x7F", "\x7F"},
      {" " + mark + "a b" + mark + " ", mark + "a b" + mark},
      {mark + " ", mark},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(TrimSeparators(text), trimmed) << text;
}

}  // namespace
