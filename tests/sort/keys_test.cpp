/*
 * Checks that sort keys put records in the requested order when compared as plain unsigned bytes.
 * The first tests cover the text conversions for case, numbers and descending order; the next ones
 * cover BuildKey, which joins the converted fields into one key. The last ones hold TKeyOrder,
 * which compares a raw record with a key already built, to the result that building both keys
 * would give. A record too short for a field must raise the same kind of error on both paths.
 */
#include "sort/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "sort/sort_fields.h"

namespace {

using namespace std::string_literals;

// Records ordered by their keys under plain std::string order (unsigned bytes, prefix first);
// records with equal keys keep their input order.
std::vector<std::string> OrderedByKey(std::vector<std::string> records, const TSortSpecs& specs) {
  std::stable_sort(records.begin(), records.end(), [&](const std::string& a, const std::string& b) {
    return BuildKey(a, specs) < BuildKey(b, specs);
  });
  return records;
}

// The numeric key of a negative value: sign byte 0, then the inverted digits.
std::string NegativeKey(std::string_view digits) {
  // Built by count, because the literal "\0" would be taken as an empty string.
  std::string key(1, '\0');
  key += InvertText(digits);
  return key;
}

TEST(KeyTexts, UpperTextFoldsLettersAndKeepsLength) {
  EXPECT_EQ(UpperText("abc xyz-09 AZ{}"), "ABC XYZ-09 AZ{}");
  // The `s` suffix keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(UpperText("\0a"s), "\0A"s);
  EXPECT_EQ(UpperText(""), "");
}

// Each byte b becomes 0xFF - b, so 'a' (0x61) gives 0x9E and '0' (0x30) gives 0xCF. This turns the
// order of differing bytes round and leaves the length alone.
TEST(KeyTexts, InvertTextReversesEveryByte) {
  EXPECT_EQ(InvertText("\x00\x7F\x80\xFF"s), "\xFF\x80\x7F\x00"s);
  EXPECT_EQ(InvertText("a0"), "\x9E\xCF");
  EXPECT_EQ(InvertText(""), "");
}

// Blanks and signs become zeros, so the digits keep their places, and a sign byte goes in front:
// 0xFF, or 0 for a negative value. Inverting the digits of negatives puts -12 before -5.
TEST(KeyTexts, NumericKey) {
  struct Case {
    std::string text;
    std::string key;
  };
  // The literals are split after \xFF because a hex escape would otherwise take the digits that
  // follow as part of itself.
  const Case cases[] = {
      {"  12", "\xFF" "0012"},
      {" -12", NegativeKey("0012")},
      {"+5", "\xFF" "05"},
      {"1.5 ", "\xFF" "1.50"},  // a blank after the digits is a zero too
      {"1-2", NegativeKey("102")},  // a minus anywhere makes the value negative
      {"", "\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(NumericKey(c.text), c.key) << "'" << c.text << "'";
}

// From counts from 1: bytes 10 to 14 of the alphabet are "jklmn". A descending field is inverted
// after its other conversion, as the caseless "ab" shows, which enters the key as the inverse of
// "AB".
TEST(BuildKey, FieldsMakeTheKey) {
  struct Case {
    const char* name;
    TSortSpecs specs;
    std::string record;
    std::string key;
  };
  const std::string alphabet = "abcdefghijklmnop";
  const Case cases[] = {
      {"no fields: the record", {}, "hello", "hello"},
      {"no fields, empty record", {}, "", ""},
      {"two fields joined", {Text(1, 3), Text(10, 5)}, alphabet, "abcjklmn"},
      {"Len 0 runs to the end", {Text(10, 0)}, alphabet, "jklmnop"},
      {"Len 0 at the last byte", {Text(16, 0)}, alphabet, "p"},
      {"field ends at the last byte", {Text(5, 6)}, "0123456789", "456789"},
      {"case folded", {Caseless(1, 3)}, "aBc", "ABC"},
      {"descending text", {Text(1, 2, false)}, "ab", InvertText("ab")},
      {"numeric", {Number(1, 4)}, "  12", "\xFF" "0012"},
      {"descending numeric", {Number(1, 2, false)}, " 5", InvertText("\xFF" "05")},
      {"mixed fields", {Number(3, 2), Caseless(1, 2, false)}, "ab 7", "\xFF" "07" + InvertText("AB")},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildKey(c.record, c.specs), c.key) << c.name;
}

// A field needs From + Len - 1 bytes: From=5 with Len=7 needs 11, one more than the ten there are.
// With Len 0 the field must still start inside the record, so From=11 fails.
TEST(BuildKey, FieldBeyondTheRecordRaises) {
  struct Case {
    const char* name;
    TSortSpecs specs;
    std::string record;
    std::string message;
  };
  const std::string ten = "0123456789";
  const Case cases[] = {
      {"From one past the end, Len 0", {Text(11, 0)}, ten,
       "Illegal sort field: From=11 beyond end of line: \r\n0123456789"},
      {"Len one too long", {Text(5, 7)}, ten,
       "Illegal sort field: Len=7 beyond end of line: \r\n0123456789"},
      {"From tested before Len", {Text(12, 100)}, ten,
       "Illegal sort field: From=12 beyond end of line: \r\n0123456789"},
      {"empty record", {Text(1, 1)}, "", "Illegal sort field: From=1 beyond end of line: \r\n"},
      {"a later field", {Text(1, 2), Number(9, 3)}, ten,
       "Illegal sort field: Len=3 beyond end of line: \r\n0123456789"},
      {"From below 1", {Text(0, 1)}, ten,
       "Illegal sort field: From=0 beyond end of line: \r\n0123456789"},
      {"negative Len", {Text(2, -1)}, ten,
       "Illegal sort field: Len=-1 beyond end of line: \r\n0123456789"},
  };
  for (const Case& c : cases) {
    try {
      BuildKey(c.record, c.specs);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

// "-0" comes before " 0" since its sign byte is 0 rather than 0xFF. Inverting leaves lengths as
// they are, so even in descending order "a" stays a prefix of "ab" and comes first.
TEST(BuildKey, KeysOrderRecordsAsAsked) {
  struct Case {
    const char* name;
    TSortSpecs specs;
    std::vector<std::string> records;
    std::vector<std::string> ordered;
  };
  const Case cases[] = {
      {"numbers", {Number(1, 4)}, {"  12", " -12", "  -5"}, {" -12", "  -5", "  12"}},
      {"minus zero first", {Number(1, 2)}, {" 0", "-0"}, {"-0", " 0"}},
      {"descending numbers", {Number(1, 4, false)},
       {"   0", "  -5", "  12", " -12", "   5"}, {"  12", "   5", "   0", "  -5", " -12"}},
      {"descending, case folded", {Caseless(1, 1, false)}, {"A", "b", "a"}, {"b", "A", "a"}},
      {"descending keeps a prefix first", {Text(1, 0, false)}, {"ab", "a", "b"}, {"b", "a", "ab"}},
      {"high bytes unsigned", {Text(1, 1)}, {"\x80", "\xFF", "\x7F", "a"}, {"a", "\x7F", "\x80", "\xFF"}},
      {"high bytes descending", {Text(1, 1, false)}, {"\x80", "\xFF", "\x7F", "a"},
       {"\xFF", "\x80", "\x7F", "a"}},
      {"whole records, prefix first", {}, {"ab", "\x80", "a", ""}, {"", "a", "ab", "\x80"}},
  };
  for (const Case& c : cases) EXPECT_EQ(OrderedByKey(c.records, c.specs), c.ordered) << c.name;
}

TEST(BuildKey, EquivalentFieldsGiveEqualKeys) {
  struct Case {
    TSortSpecs specs;
    std::string a;
    std::string b;
  };
  const Case cases[] = {
      {{Number(1, 2)}, "+5", " 5"},
      {{Caseless(1, 3)}, "abc", "ABC"},
      {{Caseless(1, 3, false)}, "abc", "ABC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildKey(c.a, c.specs), BuildKey(c.b, c.specs)) << c.a << " / " << c.b;
  }
}

// The new key takes four bytes, well within the reserved 64. An unchanged data pointer shows that
// the buffer was reused, so a caller can build key after key in one string without allocating each
// time.
TEST(BuildKey, IntoBufferReplacesContentAndKeepsStorage) {
  const TSortSpecs specs = {Text(2, 2), Number(1, 1, false)};
  std::string key = "left over from the record before";
  key.reserve(64);
  const char* storage = key.data();
  BuildKey("7abc", specs, key);
  EXPECT_EQ(key, BuildKey("7abc", specs));
  EXPECT_EQ(key.data(), storage);
}

// Field boundaries must not influence the result. With the rest of the record as first field and
// byte 1 as second, "xab" has the key "abx" and "yabc" has "abcy"; 'x' sorts after 'c', so the
// record is greater, although its first field alone is a prefix of the other's.
TEST(KeyOrder, ComparesAsTheBuiltKeysWould) {
  struct Case {
    const char* name;
    TSortSpecs specs;
    std::string record;
    std::string other;
    int sign;
  };
  const Case cases[] = {
      {"no fields", {}, "ab", "abc", -1},
      {"first field decides", {Text(1, 1), Number(2, 2)}, "b 1", "a 9", 1},
      {"second field decides", {Text(1, 2), Number(3, 2)}, "ab 5", "ab12", -1},
      {"equal keys", {Caseless(1, 2), Number(3, 2)}, "aB+5", "Ab 5", 0},
      {"descending", {Text(1, 1, false)}, "a", "b", 1},
      {"shorter last field first", {Text(1, 1), Text(2, 0)}, "ab", "abc", -1},
      {"longer last field after", {Text(1, 1), Text(2, 0)}, "abc", "ab", 1},
      {"parts of varying length", {Text(2, 0), Text(1, 1)}, "xab", "yabc", 1},
      {"a part ending inside the other's", {Text(2, 0), Text(1, 1)}, "ya", "yaa", 1},
  };
  for (const Case& c : cases) {
    const std::string key = BuildKey(c.other, c.specs);
    const int result = TKeyOrder(c.specs).Compare(c.record, key);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.name;
  }
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Random fields, records and keys are compared both ways. The fixed seed makes a failing round
// repeatable.
TEST(KeyOrder, TransformedFieldsCompareAsTheirBuiltKeysAgainstWholeAndCutKeys) {
  InitKeyTables();
  std::mt19937 random(7);
  const std::string bytes = "0123456789 +-aAzZ\xe9\xff";
  auto text = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += bytes[random() % bytes.size()];
    return t;
  };
  for (int round = 0; round < 4000; ++round) {
    TSortSpecs specs;
    const int fields = 1 + static_cast<int>(random() % 3);
    for (int f = 0; f < fields; ++f) {
      TSortFieldSpec spec;
      spec.From = 1 + static_cast<std::int32_t>(random() % 4);
      // Only the last field may run to the end of the record. From and Len are at most 4, so a
      // field ends at byte 7 or before, and records of at least 8 bytes hold it without an error.
      spec.Len = f + 1 == fields && random() % 3 == 0 ? 0 : 1 + static_cast<std::int32_t>(random() % 4);
      spec.Numeric = random() % 2 == 0;
      spec.IgnoreCase = random() % 3 == 0;
      spec.Ascending = random() % 2 == 0;
      specs.push_back(spec);
    }
    const std::string record = text(8 + random() % 3);
    std::string key = BuildKey(text(8 + random() % 3), specs);
    // Keys that agree with the record's own key for a while, and keys cut short.
    if (random() % 3 == 0) key = BuildKey(record, specs);
    // The key is not empty here, as even the shortest field adds a byte, so the remainder is
    // defined. A changed byte can make a key that no record would produce, and the comparison must
    // still follow plain byte order.
    if (random() % 2 == 0) key[random() % key.size()] = static_cast<char>(random());
    // The new size runs from 0 to the present one, so the key may become empty but never grows.
    if (random() % 3 == 0) key.resize(random() % (key.size() + 1));
    const int expected = Sign(CompareKeys(BuildKey(record, specs), key));
    ASSERT_EQ(expected, Sign(TKeyOrder(specs).Compare(record, key))) << "round " << round;
  }
}

// The first field often settles the order at its first byte, yet the fields after it must still be
// checked. Otherwise a short record would raise an error or not depending on the key it happens to
// meet.
TEST(KeyOrder, RecordMustHoldEveryField) {
  struct Case {
    const char* name;
    TSortSpecs specs;
    std::string record;
    std::string message;
  };
  const Case cases[] = {
      {"a later field, though the first decides", {Text(1, 1), Text(5, 1)}, "a",
       "Illegal sort field: From=5 beyond end of line: \r\na"},
      {"a later field starting one past the end", {Text(1, 1), Text(4, 0)}, "abc",
       "Illegal sort field: From=4 beyond end of line: \r\nabc"},
      {"one byte short of a later field", {Text(1, 1), Text(3, 3)}, "abcd",
       "Illegal sort field: Len=3 beyond end of line: \r\nabcd"},
      {"the first failing field is named", {Text(1, 1), Text(3, 4), Text(9, 1)}, "abcd",
       "Illegal sort field: Len=4 beyond end of line: \r\nabcd"},
      {"From below 1", {Text(1, 1), Text(0, 1)}, "abcd",
       "Illegal sort field: From=0 beyond end of line: \r\nabcd"},
  };
  for (const Case& c : cases) {
    try {
      TKeyOrder(c.specs).Compare(c.record, "zzzzzzzzzz");
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
}

}  // namespace
