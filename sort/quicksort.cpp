#include "sort/quicksort.h"

#include <string>
#include <utility>

int CompareRecords(std::string_view a, std::string_view b, const TSortSpecs& specs) {
  if (specs.empty()) return CompareKeys(a, b);
  thread_local std::string keyB;
  thread_local std::string buffer;
  BuildKey(b, specs, keyB);
  return TKeyOrder(specs, buffer).Compare(a, keyB);
}

namespace {

// Without sort fields the record is its own key: entries are compared in place with the pivot.
class TWholeRecordOrder {
 public:
  void TakePivot(std::string_view record) { pivot_.assign(record); }
  int CompareWithPivot(std::string_view record) { return CompareKeys(record, pivot_); }

 private:
  std::string pivot_;  // a copy of the text, fixed for the pass while its entry moves
};

// With sort fields, the pivot's key is built once per pass; each comparison works out as much of
// the entry's key as the order needs. A pivot record too short for a field raises when its pass
// starts, the moment its first comparison would have raised, with the same message.
class TFieldOrder {
 public:
  explicit TFieldOrder(const TSortSpecs& specs) : specs_(specs), order_(specs, buffer_) {}
  void TakePivot(std::string_view record) {
    BuildKey(record, specs_, pivotKey_);
    pivot_ = record;
  }
  int CompareWithPivot(std::string_view record) {
    // The pivot's own record, met once in every pass, has the pivot's key: record bytes never
    // move in the list, only its entries do.
    if (record.data() == pivot_.data() && record.size() == pivot_.size()) return 0;
    return order_.Compare(record, pivotKey_);
  }

 private:
  const TSortSpecs& specs_;
  std::string buffer_;
  TKeyOrder order_;
  std::string pivotKey_;
  std::string_view pivot_;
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
