#include "sort/quicksort.h"

#include <string>
#include <utility>

int CompareRecords(std::string_view a, std::string_view b, const TSortSpecs& specs) {
  if (specs.empty()) return CompareKeys(a, b);
  thread_local std::string keyA;
  thread_local std::string keyB;
  BuildKey(b, specs, keyB);
  BuildKey(a, specs, keyA);
  return CompareKeys(keyA, keyB);
}

namespace {

// Without sort fields the record is its own key: entries are compared in place with the pivot.
class TWholeRecordOrder {
 public:
  void TakePivot(std::string_view record) { pivot_.assign(record); }
  int CompareWithPivot(std::string_view record) { return CompareKeys(record, pivot_); }

 private:
  std::string pivot_;  // a copy, since the pivot's entry moves in the exchanges
};

// With sort fields, the pivot's key is built once per pass; each comparison builds the entry's
// key into a reused buffer. A too-short pivot record raises when its pass starts, which is the
// moment its first comparison would have raised, with the same message.
class TFieldOrder {
 public:
  explicit TFieldOrder(const TSortSpecs& specs) : specs_(specs) {}
  void TakePivot(std::string_view record) { BuildKey(record, specs_, pivotKey_); }
  int CompareWithPivot(std::string_view record) {
    BuildKey(record, specs_, entryKey_);
    return CompareKeys(entryKey_, pivotKey_);
  }

 private:
  const TSortSpecs& specs_;
  std::string pivotKey_;
  std::string entryKey_;
};

template <class Order>
class TSorter {
 public:
  TSorter(TStringList& list, Order& order) : entries_(list.Entries()), order_(order) {}

  // Every record of a range meets the pivot in the range's first pass, so a record too short
  // for a field raises before either part is sorted. The two parts are otherwise independent:
  // sorting the smaller one by recursion and looping on the larger one keeps the depth
  // logarithmic without changing the result.
  void Sort(std::int64_t l, std::int64_t r) {
    while (l < r) {
      std::int64_t i = l;
      std::int64_t j = r;
      order_.TakePivot(Text((l + r) / 2));
      do {
        while (order_.CompareWithPivot(Text(i)) < 0) ++i;
        while (order_.CompareWithPivot(Text(j)) > 0) --j;
        if (i <= j) {
          std::swap(entries_[i], entries_[j]);
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - l < r - i) {
        if (l < j) Sort(l, j);
        l = i;
      } else {
        if (i < r) Sort(i, r);
        r = j;
      }
    }
  }

 private:
  std::string_view Text(std::int64_t index) const {
    const TStringList::Entry& e = entries_[index];
    return {e.data, e.length};
  }

  TStringList::Entry* entries_;
  Order& order_;
};

}  // namespace

void QuickSort(TStringList& list, std::int64_t l, std::int64_t r, const TSortSpecs& specs) {
  if (r <= l) return;
  if (specs.empty()) {
    TWholeRecordOrder order;
    TSorter<TWholeRecordOrder>(list, order).Sort(l, r);
  } else {
    TFieldOrder order(specs);
    TSorter<TFieldOrder>(list, order).Sort(l, r);
  }
}
