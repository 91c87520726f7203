#include "sort/keys.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/errors.h"
#include "platform/locale.h"

unsigned char InvertTable[256];
unsigned char UpperTable[256];

void CheckSortFields(const TSortSpecs& specs) {
  for (std::size_t i = 0; i + 1 < specs.size(); ++i) {
    if (specs[i].Len == 0) RaiseError("length = 0 only valid for last key specification");
  }
}

void InitKeyTables() {
  for (int b = 0; b < 256; ++b) InvertTable[b] = static_cast<unsigned char>(255 - b);
  for (int b = 0; b < 256; ++b) UpperTable[b] = LocaleUpperByte(static_cast<unsigned char>(b));
}

namespace {

void MapBytes(char* bytes, std::size_t count, const unsigned char (&table)[256]) {
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>(table[static_cast<unsigned char>(bytes[i])]);
  }
}

std::string MappedCopy(std::string_view text, const unsigned char (&table)[256]) {
  std::string copy(text);
  MapBytes(copy.data(), copy.size(), table);
  return copy;
}

// Appends the numeric form of field to key: a sign byte that puts every negative value first,
// then the digits with blanks, signs and the minus turned into zeros, inverted for a negative
// value so that the larger magnitude comes first.
void AppendNumericKey(std::string_view field, std::string& key) {
  const std::size_t signAt = key.size();
  key.push_back('\xFF');
  key.append(field);
  char* digits = key.data() + signAt + 1;
  bool negative = false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char& c = digits[i];
    if (c == '-') {
      c = '0';
      negative = true;
    } else if (c == ' ' || c == '+') {
      c = '0';
    }
  }
  if (negative) {
    key[signAt] = '\0';
    MapBytes(digits, field.size(), InvertTable);
  }
}

[[noreturn]] void RaiseFieldError(const char* what, std::int32_t value, std::string_view record) {
  std::string message = "Illegal sort field: ";
  message += what;
  message += '=';
  message += std::to_string(value);
  message += " beyond end of line: \r\n";
  message += record;
  RaiseError(message);
}

// The bytes of the record that a field covers; raises the From or Len error when the field does
// not fit. The option parser never lets a From below 1 or a negative Len through; should one
// arrive anyway it is refused like a field beyond the end, so no byte outside the record is read.
std::string_view FieldText(std::string_view record, const TSortFieldSpec& spec) {
  const std::int64_t length = static_cast<std::int64_t>(record.size());
  const std::int64_t from = spec.From;
  if (from < 1 || length < from) RaiseFieldError("From", spec.From, record);
  std::int64_t fieldLength = length - from + 1;
  if (spec.Len != 0) {
    if (spec.Len < 0 || length < from + spec.Len - 1) RaiseFieldError("Len", spec.Len, record);
    fieldLength = spec.Len;
  }
  return {record.data() + (from - 1), static_cast<std::size_t>(fieldLength)};
}

void AppendField(std::string_view field, const TSortFieldSpec& spec, std::string& key) {
  const std::size_t start = key.size();
  if (spec.Numeric) {
    AppendNumericKey(field, key);
  } else {
    key.append(field);
  }
  char* part = key.data() + start;
  const std::size_t partLength = key.size() - start;
  if (spec.IgnoreCase) MapBytes(part, partLength, UpperTable);
  if (!spec.Ascending) MapBytes(part, partLength, InvertTable);
}

}  // namespace

std::string UpperText(std::string_view text) { return MappedCopy(text, UpperTable); }

std::string InvertText(std::string_view text) { return MappedCopy(text, InvertTable); }

std::string NumericKey(std::string_view text) {
  std::string key;
  key.reserve(text.size() + 1);
  AppendNumericKey(text, key);
  return key;
}

void BuildKey(std::string_view record, const TSortSpecs& specs, std::string& key) {
  if (specs.empty()) {
    key.assign(record);
    return;
  }
  key.clear();
  for (const TSortFieldSpec& spec : specs) AppendField(FieldText(record, spec), spec, key);
}

TKeyOrder::TKeyOrder(const TSortSpecs& specs) : specs_(specs) {
  for (const TSortFieldSpec& spec : specs) {
    if (spec.From < 1 || spec.Len < 0) {
      fitLength_ = INT64_MAX;  // never fits: every record takes the path that raises
      break;
    }
    const std::int64_t last = std::int64_t{spec.From} + (spec.Len == 0 ? 0 : spec.Len - 1);
    if (last > fitLength_) fitLength_ = last;
  }
}

int TKeyOrder::Compare(std::string_view record, std::string_view key) {
  if (specs_.empty()) return CompareKeys(record, key);
  // Every field is checked before the first one is compared, so a record too short for a later
  // field raises even when an earlier field already decides the order.
  if (static_cast<std::int64_t>(record.size()) < fitLength_) {
    for (const TSortFieldSpec& spec : specs_) FieldText(record, spec);
  }
  std::size_t at = 0;  // where this field's part starts in both keys
  for (const TSortFieldSpec& spec : specs_) {
    const std::string_view field = FieldText(record, spec);
    const std::size_t rest = key.size() - at;
    std::size_t partLength = field.size();
    if (spec.Numeric || spec.IgnoreCase || !spec.Ascending) {
      if (int byOrder = CompareTransformedPart(field, spec, key.substr(at), partLength); byOrder != 0) return byOrder;
    } else {
      // A plain ascending text field is its own key part, compared where it stands in the record.
      const std::size_t common = partLength < rest ? partLength : rest;
      if (common != 0) {
        if (int byOrder = std::memcmp(field.data(), key.data() + at, common); byOrder != 0) return byOrder;
      }
    }
    if (partLength > rest) return 1;
    at += partLength;
  }
  return at < key.size() ? -1 : 0;
}

// The bytes AppendField would append, made one at a time and compared as they come: the numeric
// form first (sign byte, then digits), then the capitals, then the inversion of a descending field.
int TKeyOrder::CompareTransformedPart(std::string_view field, const TSortFieldSpec& spec, std::string_view key,
                                      std::size_t& partLength) {
  bool negative = false;
  if (spec.Numeric) {
    for (char c : field) negative |= c == '-';
  }
  partLength = field.size() + (spec.Numeric ? 1 : 0);
  const std::size_t common = partLength < key.size() ? partLength : key.size();
  auto finish = [&](unsigned char b) {
    if (spec.IgnoreCase) b = UpperTable[b];
    return spec.Ascending ? b : InvertTable[b];
  };
  std::size_t k = 0;
  if (spec.Numeric && common != 0) {
    const unsigned char sign = finish(negative ? 0x00 : 0xFF);
    const unsigned char other = static_cast<unsigned char>(key[0]);
    if (sign != other) return sign < other ? -1 : 1;
    k = 1;
  }
  const std::size_t skip = spec.Numeric ? 1 : 0;
  for (; k < common; ++k) {
    unsigned char b = static_cast<unsigned char>(field[k - skip]);
    if (spec.Numeric) {
      if (b == '-' || b == ' ' || b == '+') b = '0';
      if (negative) b = InvertTable[b];
    }
    b = finish(b);
    const unsigned char other = static_cast<unsigned char>(key[k]);
    if (b != other) return b < other ? -1 : 1;
  }
  return 0;
}

std::string BuildKey(std::string_view record, const TSortSpecs& specs) {
  std::string key;
  BuildKey(record, specs, key);
  return key;
}
