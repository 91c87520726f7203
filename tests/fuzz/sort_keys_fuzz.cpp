// The key builder, record comparison and quicksort on random sort fields and records. A field
// beyond a record's end raises EAbort and nothing else; otherwise the order of records is a total
// preorder, the same as the byte order of their keys, and the quicksort puts a list into it.
//
// Input: one byte for the number of fields (0 to 4), three bytes per field (column, length,
// kind and direction), then the records, separated by LF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "sort/run_buffer.h"
#include "sort/keys.h"
#include "sort/quicksort.h"

namespace {

constexpr std::size_t kMaxRecords = 12;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "sort keys: %s\n", what);
  std::abort();
}

int Sign(int n) { return (n > 0) - (n < 0); }

// a's key against b's, as the sort's tie compare does: b's key built, a compared field by field.
int CompareRecords(std::string_view a, std::string_view b, const TSortSpecs& specs) {
  if (specs.empty()) return CompareKeys(a, b);
  std::string keyB;
  BuildKey(b, specs, keyB);
  return TKeyOrder(specs).Compare(a, keyB);
}

// The order of two byte strings as unsigned bytes, a prefix first.
int ByteOrder(const std::string& a, const std::string& b) {
  const auto byte = [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), byte)) return -1;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), byte)) return 1;
  return 0;
}

// Whether the record is long enough for every field, and the length of its key if it is.
std::optional<std::size_t> KeyLength(const std::string& record, const TSortSpecs& specs) {
  if (specs.empty()) return record.size();
  const std::int64_t length = static_cast<std::int64_t>(record.size());
  std::size_t keyLength = 0;
  for (const TSortFieldSpec& s : specs) {
    if (s.From < 1 || s.From > length || s.Len < 0) return std::nullopt;
    if (s.Len != 0 && s.From + s.Len - 1 > length) return std::nullopt;
    keyLength += static_cast<std::size_t>(s.Len != 0 ? s.Len : length - s.From + 1) + (s.Numeric ? 1 : 0);
  }
  return keyLength;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitKeyTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t fieldCount = data[0] % 5;
  if (size < 1 + 3 * fieldCount) return 0;
  TSortSpecs specs;
  for (std::size_t f = 0; f < fieldCount; ++f) {
    const std::uint8_t* b = data + 1 + 3 * f;
    TSortFieldSpec spec;
    // Mostly sensible columns, now and then one below 1 or a negative length.
    spec.From = b[0] % 40 - 1;
    spec.Len = b[1] % 40 - 1;
    spec.Ascending = (b[2] & 1) == 0;
    spec.Numeric = (b[2] & 6) == 2;
    spec.IgnoreCase = (b[2] & 6) == 4;
    specs.push_back(spec);
  }

  std::vector<std::string> records;
  std::string rest(reinterpret_cast<const char*>(data) + 1 + 3 * fieldCount, size - 1 - 3 * fieldCount);
  for (std::size_t start = 0; records.size() < kMaxRecords && start <= rest.size();) {
    const std::size_t end = std::min(rest.find('\n', start), rest.size());
    records.push_back(rest.substr(start, end - start));
    start = end + 1;
  }

  std::vector<std::string> valid;
  std::vector<std::string> keys;
  bool anyInvalid = false;
  for (const std::string& record : records) {
    const std::optional<std::size_t> expected = KeyLength(record, specs);
    std::string key;
    try {
      BuildKey(record, specs, key);
    } catch (const EAbort&) {
      Check(!expected, "a key build raised for a record long enough");
      anyInvalid = true;
      continue;
    }
    Check(expected.has_value(), "a key was built for a field beyond the record");
    Check(key.size() == *expected, "a key of the wrong length");
    Check(BuildKey(record, specs) == key, "two key builds of one record differ");
    valid.push_back(record);
    keys.push_back(key);
  }

  const std::size_t n = valid.size();
  std::vector<std::vector<int>> order(n, std::vector<int>(n));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      order[i][j] = Sign(CompareRecords(valid[i], valid[j], specs));
      Check(order[i][j] == ByteOrder(keys[i], keys[j]), "the record order is not the byte order of the keys");
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    Check(order[i][i] == 0, "a record differs from itself");
    for (std::size_t j = 0; j < n; ++j) {
      Check(order[i][j] == -order[j][i], "the order is not antisymmetric");
      for (std::size_t k = 0; k < n; ++k) {
        if (order[i][j] <= 0 && order[j][k] <= 0) Check(order[i][k] <= 0, "the order is not transitive");
      }
    }
  }

  RunBuffer list;
  for (const std::string& record : valid) list.Add(record);
  QuickSort(list, 0, static_cast<std::int64_t>(list.Count()) - 1, specs);
  std::vector<std::string> sorted;
  for (std::size_t i = 0; i < list.Count(); ++i) sorted.emplace_back(list[i]);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    Check(CompareRecords(sorted[i - 1], sorted[i], specs) <= 0, "the quicksort left records out of order");
  }
  std::vector<std::string> before = valid;
  std::sort(before.begin(), before.end());
  std::sort(sorted.begin(), sorted.end());
  Check(before == sorted, "the quicksort lost or made up a record");

  // Every record of a range meets the pivot, so one too short for a field always stops the sort.
  if (anyInvalid && records.size() >= 2) {
    RunBuffer all;
    for (const std::string& record : records) all.Add(record);
    bool raised = false;
    try {
      QuickSort(all, 0, static_cast<std::int64_t>(all.Count()) - 1, specs);
    } catch (const EAbort&) {
      raised = true;
    }
    Check(raised, "the quicksort passed over a record too short for a field");
  }
  return 0;
}
