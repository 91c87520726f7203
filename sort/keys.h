// Sort fields and the composite key of a record: one byte string whose plain unsigned byte order
// is the order the user asked for (direction, numbers and letter case folded into the bytes).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// One sort field. The list of them stays read-only while keys are built: every key goes into a
// buffer of the caller's, so several key builds on one list may run at once.
struct TSortFieldSpec {
  std::int32_t From = 1;  // 1-based first byte of the field
  std::int32_t Len = 0;   // bytes in the field; 0 = to the end of the record
  bool Ascending = true;
  bool Numeric = false;
  bool IgnoreCase = false;
};

// In command-line order; may be empty, and then the whole record is the key.
using TSortSpecs = std::vector<TSortFieldSpec>;

// The rule on a whole field list that the fields one by one cannot tell: only the last field
// may run to the end of the record (Len 0). Raises EAbort otherwise.
void CheckSortFields(const TSortSpecs& specs);

// Entry b holds 255 - b.
extern unsigned char InvertTable[256];
// Entry b holds the user's locale's single-byte capital of b.
extern unsigned char UpperTable[256];

// Fills InvertTable, then UpperTable; called once at start-up before any key is built.
void InitKeyTables();

std::string UpperText(std::string_view text);
std::string InvertText(std::string_view text);
// The order-preserving form of a numeric field: one byte longer than the text.
std::string NumericKey(std::string_view text);

// Builds the key of a record into key (its old content is replaced; its capacity is reused, so
// no allocation happens when it is large enough).
// A field beyond the end of the record raises EAbort ("Illegal sort field: ...").
void BuildKey(std::string_view record, const TSortSpecs& specs, std::string& key);
std::string BuildKey(std::string_view record, const TSortSpecs& specs);

// Orders records against built keys under one spec list, working out each record's key field
// by field only as far as it takes to tell the order. Compare gives the sign of
// CompareKeys(BuildKey(record, specs), key) and raises what BuildKey raises. Fields that need a
// transform are compared byte by byte as they would be built, so nothing is allocated or copied.
// The specs must outlive it.
class TKeyOrder {
 public:
  explicit TKeyOrder(const TSortSpecs& specs);
  int Compare(std::string_view record, std::string_view key);

 private:
  // The order of a field's transformed key part against the key bytes from the part's place on,
  // over the shorter of the two; partLength receives the part's length.
  static int CompareTransformedPart(std::string_view field, const TSortFieldSpec& spec, std::string_view key,
                                    std::size_t& partLength);

  const TSortSpecs& specs_;
  std::int64_t fitLength_ = 0;  // a record this long holds every field
};

// The length of the key BuildKey makes of a record that holds every field: fields that run to
// the end of the record grow with it, the others have their own length (a numeric one a byte more).
class KeyLengthRule {
 public:
  explicit KeyLengthRule(const TSortSpecs& specs) noexcept {
    if (specs.empty()) perByte_ = 1;
    for (const TSortFieldSpec& spec : specs) {
      if (spec.Len != 0) {
        fixed_ += spec.Len;
      } else {
        fixed_ -= spec.From - 1;
        ++perByte_;
      }
      if (spec.Numeric) ++fixed_;
    }
  }
  std::int64_t Of(std::int64_t recordLength) const noexcept { return fixed_ + perByte_ * recordLength; }

 private:
  std::int64_t fixed_ = 0;
  std::int64_t perByte_ = 0;
};

// The first eight bytes of a key, most significant first and padded with zero bytes. Two keys
// whose prefixes differ compare as their prefixes do; only equal prefixes need the whole keys.
inline std::uint64_t KeyPrefix(std::string_view key) noexcept {
  unsigned char bytes[8] = {};
  // A copy of a size known here costs no call: most keys reach eight bytes.
  if (key.size() >= 8) {
    std::memcpy(bytes, key.data(), 8);
  } else if (!key.empty()) {
    std::memcpy(bytes, key.data(), key.size());
  }
  std::uint64_t prefix = 0;
  for (unsigned char b : bytes) prefix = prefix << 8 | b;
  return prefix;
}

// The order of two keys with equal prefixes when one of them is no longer than its prefix: that
// key is then a prefix of the other, and the shorter comes first.
inline bool PrefixDecides(std::size_t lengthA, std::size_t lengthB) noexcept { return lengthA <= 8 || lengthB <= 8; }

// The order of two keys: unsigned bytes over the shorter length, then the shorter key first.
// Only the sign of the result carries meaning.
inline int CompareKeys(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  if (common != 0) {
    if (int byOrder = std::memcmp(a.data(), b.data(), common); byOrder != 0) return byOrder;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Whether key a sorts strictly before key b, given their prefixes: most pairs are decided by the
// prefixes, keys no longer than them by their lengths, the rest by their bytes.
inline bool KeyBefore(std::uint64_t prefixA, std::string_view a, std::uint64_t prefixB,
                      std::string_view b) noexcept {
  if (prefixA != prefixB) return prefixA < prefixB;
  if (PrefixDecides(a.size(), b.size())) return a.size() < b.size();
  return CompareKeys(a, b) < 0;
}
