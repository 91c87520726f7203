#include "sort/quicksort.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"

int CompareRecords(std::string_view a, std::string_view b, const TSortSpecs& specs) {
  if (specs.empty()) return CompareKeys(a, b);
  thread_local std::string keyB;
  thread_local std::string buffer;
  BuildKey(b, specs, keyB);
  return TKeyOrder(specs, buffer).Compare(a, keyB);
}

namespace {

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


namespace {

using Entry = TStringList::Entry;

std::string_view Text(const Entry& e) { return {e.data, e.length}; }

// Compares entries with the pass's pivot by their key prefixes, and on a tie by the whole keys.
// The pivot's record bytes stay where they are while entries move, so a view of them is enough.
class TPrefixOrder {
 public:
  explicit TPrefixOrder(const TSortSpecs& specs) : specs_(specs), order_(specs, buffer_) {}

  void TakePivot(const Entry& pivot) {
    pivotPrefix_ = pivot.prefix;
    pivotKeyLength_ = pivot.keyLength;
    pivot_ = Text(pivot);
    pivotKeyBuilt_ = false;
  }

  int Compare(const Entry& e) {
    if (e.prefix != pivotPrefix_) return e.prefix < pivotPrefix_ ? -1 : 1;
    // The pivot's own entry, met in every pass: its bytes are the pivot's.
    if (e.data == pivot_.data() && e.length == pivot_.size()) return 0;
    if (PrefixDecides(e.keyLength, pivotKeyLength_)) {
      return (e.keyLength > pivotKeyLength_) - (e.keyLength < pivotKeyLength_);
    }
    if (specs_.empty()) return CompareKeys(Text(e), pivot_);
    if (!pivotKeyBuilt_) {
      BuildKey(pivot_, specs_, pivotKey_);
      pivotKeyBuilt_ = true;
    }
    return order_.Compare(Text(e), pivotKey_);
  }

 private:
  const TSortSpecs& specs_;
  std::string buffer_;
  TKeyOrder order_;
  std::uint64_t pivotPrefix_ = 0;
  std::uint32_t pivotKeyLength_ = 0;
  std::string_view pivot_;
  std::string pivotKey_;
  bool pivotKeyBuilt_ = false;
};

// The partition scheme on prefixed entries, with large parts handed to threads of their own:
// the two parts of a pass never touch each other's entries, so the result is the same as sorting
// them one after the other.
class TParallelSorter {
 public:
  TParallelSorter(Entry* entries, const TSortSpecs& specs) : entries_(entries), specs_(specs) {}

  void Run(std::int64_t l, std::int64_t r, int spawnDepth) {
    TPrefixOrder order(specs_);
    Sort(l, r, spawnDepth, order);
    for (;;) {
      std::thread next;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (threads_.empty()) break;
        next = std::move(threads_.back());
        threads_.pop_back();
      }
      next.join();
    }
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr std::int64_t kParallelMinimum = 8192;

  void Sort(std::int64_t l, std::int64_t r, int spawnDepth, TPrefixOrder& order) {
    while (l < r) {
      std::int64_t i = l;
      std::int64_t j = r;
      order.TakePivot(entries_[(l + r) / 2]);
      do {
        while (order.Compare(entries_[i]) < 0) ++i;
        while (order.Compare(entries_[j]) > 0) --j;
        if (i <= j) {
          std::swap(entries_[i], entries_[j]);
          ++i;
          --j;
        }
      } while (i <= j);
      const bool leftSmaller = j - l < r - i;
      const std::int64_t sl = leftSmaller ? l : i;
      const std::int64_t sr = leftSmaller ? j : r;
      if (spawnDepth > 0 && sr - sl >= kParallelMinimum) {
        --spawnDepth;
        Spawn(sl, sr, spawnDepth);
      } else if (sl < sr) {
        Sort(sl, sr, spawnDepth, order);
      }
      if (leftSmaller) {
        l = i;
      } else {
        r = j;
      }
    }
  }

  void Spawn(std::int64_t l, std::int64_t r, int spawnDepth) {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back([this, l, r, spawnDepth] {
      try {
        TPrefixOrder order(specs_);
        Sort(l, r, spawnDepth, order);
      } catch (...) {
        std::lock_guard<std::mutex> errorLock(mutex_);
        if (!error_) error_ = std::current_exception();
      }
    });
  }

  Entry* entries_;
  const TSortSpecs& specs_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::exception_ptr error_;
};

int SpawnDepth() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::bit_width(cores - 1));
}

// Fills every entry's prefix; false when some record is too short for a field, in which case
// nothing has moved yet and the plain sort reports that record exactly as it would meet it.
bool FillPrefixes(Entry* entries, std::int64_t l, std::int64_t r, const TSortSpecs& specs) {
  const std::int64_t count = r - l + 1;
  const int workers = static_cast<int>(std::clamp<std::int64_t>(count / 16384, 1, 1 << SpawnDepth()));
  std::atomic<bool> fits{true};
  auto fill = [&](std::int64_t from, std::int64_t to) {
    if (specs.empty()) {
      for (std::int64_t k = from; k < to; ++k) {
        entries[k].prefix = KeyPrefix(Text(entries[k]));
        entries[k].keyLength = entries[k].length;
      }
      return;
    }
    std::string key;
    try {
      for (std::int64_t k = from; k < to && fits.load(std::memory_order_relaxed); ++k) {
        BuildKey(Text(entries[k]), specs, key);
        entries[k].prefix = KeyPrefix(key);
        entries[k].keyLength = static_cast<std::uint32_t>(std::min<std::size_t>(key.size(), UINT32_MAX));
      }
    } catch (const EAbort&) {
      fits = false;
    }
  };
  std::vector<std::thread> threads;
  const std::int64_t step = (count + workers - 1) / workers;
  for (int w = 1; w < workers; ++w) {
    threads.emplace_back(fill, l + w * step, std::min(l + (w + 1) * step, r + 1));
  }
  fill(l, std::min(l + step, r + 1));
  for (std::thread& t : threads) t.join();
  return fits;
}

}  // namespace

void QuickSort(TStringList& list, std::int64_t l, std::int64_t r, const TSortSpecs& specs) {
  if (r <= l) return;
  if (FillPrefixes(list.Entries(), l, r, specs)) {
    TParallelSorter(list.Entries(), specs).Run(l, r, SpawnDepth());
  } else {
    TFieldOrder order(specs);
    TSorter<TFieldOrder>(list, order).Sort(l, r);
  }
}
