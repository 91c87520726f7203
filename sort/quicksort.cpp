// The quicksort of a run. One partition loop serves two orders:
// - the code order, used whenever every record's key can be built: the order value of each
//   record's key (a 48-bit code of its first bytes, see OrderCode) is filled in beside its index entry
//   first, on several threads, so that most comparisons are one integer compare; whole keys are
//   worked out only when values tie. The smaller part of a large pass goes to a thread of its
//   own: the two parts of a pass never touch each other's entries, so the result is that of
//   sorting them one after the other.
// - the field order, used when some record is too short for a sort field: one thread, keys
//   worked out against the pivot's, so that the error is the one the scheme meets first.
#include "sort/quicksort.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/task_group.h"

namespace {

using Entry = SortEntry;

// The same place and length in the arena: the same bytes, so the same key.
bool SameRecord(const Entry& a, const Entry& b) { return a.offset == b.offset && EntryLength(a) == EntryLength(b); }

// Parts smaller than this are not worth a thread of their own: a thread's start costs about as
// much as sorting a few thousand entries (not tuned further).
constexpr std::int64_t kParallelMinimum = 8192;
// Order values are filled in chunks of at least this many entries per thread (not tuned).
constexpr std::int64_t kFillChunkMinimum = 16384;

// Compares entries with the pass's pivot key by key, building as much of each entry's key as
// the order needs. A pivot record too short for a field raises when its pass starts, the moment
// its first comparison would have raised, with the same message.
class FieldOrder {
 public:
  // Entry by entry, so that a record too short for a field is met exactly where the scheme meets it.
  static constexpr bool kBlockwise = false;

  FieldOrder(const RunBuffer& list, const TSortSpecs& specs) : list_(list), specs_(specs), order_(specs) {}

  void TakePivot(const Entry& pivot) {
    BuildKey(list_.Text(pivot), specs_, pivotKey_);
    pivot_ = pivot;
  }
  int Compare(const Entry& e) {
    // The pivot's own record, met once in every pass, has the pivot's key: record bytes never
    // move in the list, only its entries do. (An empty record takes no arena bytes, so the
    // length is part of the test.)
    if (SameRecord(e, pivot_)) return 0;
    return order_.Compare(list_.Text(e), pivotKey_);
  }

 private:
  const RunBuffer& list_;
  const TSortSpecs& specs_;
  TKeyOrder order_;
  std::string pivotKey_;
  Entry pivot_{};
};

// Compares entries with the pass's pivot by their order values, and on a tie of longer keys by
// the whole keys.
class CodeOrder {
 public:
  // Raises nothing, so the entries of a block may be compared in any order.
  static constexpr bool kBlockwise = true;

  CodeOrder(const RunBuffer& list, const TSortSpecs& specs, std::size_t covered)
      : list_(list), specs_(specs), covered_(covered), keyLength_(specs), order_(specs) {}

  void TakePivot(const Entry& pivot) {
    pivotOrder_ = EntryOrder(pivot);
    pivotKeyLength_ = keyLength_.Of(EntryLength(pivot));
    pivot_ = pivot;
    pivotKeyBuilt_ = false;
  }

  int Compare(const Entry& e) {
    const std::uint64_t order = EntryOrder(e);
    if (order != pivotOrder_) return order < pivotOrder_ ? -1 : 1;
    const std::int64_t keyLength = keyLength_.Of(EntryLength(e));
    if (OrderLengthsDecide(keyLength, pivotKeyLength_, covered_)) {
      return (keyLength > pivotKeyLength_) - (keyLength < pivotKeyLength_);
    }
    if (SameRecord(e, pivot_)) return 0;
    if (specs_.empty()) return CompareKeys(list_.Text(e), list_.Text(pivot_));
    if (!pivotKeyBuilt_) {
      BuildKey(list_.Text(pivot_), specs_, pivotKey_);
      pivotKeyBuilt_ = true;
    }
    return order_.Compare(list_.Text(e), pivotKey_);
  }

 private:
  const RunBuffer& list_;
  const TSortSpecs& specs_;
  const std::size_t covered_;
  const KeyLengthRule keyLength_;
  TKeyOrder order_;
  std::uint64_t pivotOrder_ = 0;
  std::int64_t pivotKeyLength_ = 0;
  Entry pivot_{};
  std::string pivotKey_;
  bool pivotKeyBuilt_ = false;
};

// The partition scheme. In parallel, the smaller part of a pass is sorted on a thread of its own
// when it holds at least grain entries.
template <class Order>
class Partitioner {
 public:
  enum class Schedule { OneThread, Parallel };

  Partitioner(RunBuffer& list, Schedule schedule) : entries_(list.Entries()), parallel_(schedule == Schedule::Parallel) {}

  // Waits for the parts on other threads; raises the first error among them.
  void Wait() { tasks_.Wait(); }

  // Every record of a range meets the pivot in the range's first pass, so a record too short
  // for a field raises before either part is sorted. Sorting the smaller part by recursion (or
  // on another thread) and looping on the larger one keeps the depth logarithmic.
  void Sort(std::int64_t l, std::int64_t r, std::int64_t grain, Order& order) {
    while (l < r) {
      CheckInterrupt();
      std::int64_t i = l;
      std::int64_t j = r;
      order.TakePivot(entries_[(l + r) / 2]);
      if constexpr (Order::kBlockwise) SwapByBlocks(i, j, order);
      // l < r, so the first pass always runs, as the loop's first round would.
      while (i <= j) {
        while (order.Compare(entries_[i]) < 0) ++i;
        while (order.Compare(entries_[j]) > 0) --j;
        if (i <= j) {
          std::swap(entries_[i], entries_[j]);
          ++i;
          --j;
        }
      }
      const bool leftSmaller = j - l < r - i;
      const std::int64_t sl = leftSmaller ? l : i;
      const std::int64_t sr = leftSmaller ? j : r;
      if (parallel_ && sr - sl >= grain) {
        // The part gets its own copy of the order, with its own key buffers.
        tasks_.Spawn([this, sl, sr, grain, own = order]() mutable { Sort(sl, sr, grain, own); });
      } else if (sl < sr) {
        Sort(sl, sr, grain, order);
      }
      if (leftSmaller) {
        l = i;
      } else {
        r = j;
      }
    }
  }

 private:
  // The first swaps of a pass, found a block at a time without a branch per entry. The pass
  // swaps the k-th entry from the left that is not below the pivot with the k-th entry from the
  // right that is not above it, as long as the first lies left of the second. A block's entries
  // are compared before any of them moves, which gives the same answers as comparing each when
  // the scan reaches it only while no swap can have touched them: the left blocks are taken from
  // the front of the stretch nobody has looked at, the right blocks from its back, so they never
  // overlap, and a swap only touches entries of blocks already looked at. When one side has no
  // entry left to swap and nothing is left to look at, i and j are where the pass stood after its
  // last swap, and the entry-by-entry loop finishes the pass from there: the crossing of the two
  // scans, where a scan reads entries already swapped, is the loop's own.
  static constexpr std::int64_t kBlock = 128;

  void SwapByBlocks(std::int64_t& i, std::int64_t& j, Order& order) {
    std::int64_t lefts[kBlock];
    std::int64_t rights[kBlock];
    std::int64_t leftCount = 0, leftNext = 0, rightCount = 0, rightNext = 0;
    std::int64_t unseenFrom = i, unseenTo = j;  // the stretch no block has looked at
    for (;;) {
      if (leftNext == leftCount) {
        if (unseenFrom > unseenTo) break;
        const std::int64_t end = std::min(unseenFrom + kBlock, unseenTo + 1);
        leftCount = 0;
        leftNext = 0;
        for (std::int64_t p = unseenFrom; p < end; ++p) {
          lefts[leftCount] = p;
          leftCount += order.Compare(entries_[p]) >= 0;
        }
        unseenFrom = end;
      }
      if (rightNext == rightCount) {
        if (unseenFrom > unseenTo) break;
        const std::int64_t end = std::max(unseenTo - kBlock, unseenFrom - 1);
        rightCount = 0;
        rightNext = 0;
        for (std::int64_t p = unseenTo; p > end; --p) {
          rights[rightCount] = p;
          rightCount += order.Compare(entries_[p]) <= 0;
        }
        unseenTo = end;
      }
      const std::int64_t pairs = std::min(leftCount - leftNext, rightCount - rightNext);
      for (std::int64_t k = 0; k < pairs; ++k) {
        std::swap(entries_[lefts[leftNext + k]], entries_[rights[rightNext + k]]);
      }
      if (pairs > 0) {
        leftNext += pairs;
        rightNext += pairs;
        i = lefts[leftNext - 1] + 1;
        j = rights[rightNext - 1] - 1;
      }
    }
  }

  Entry* entries_;
  const bool parallel_;
  // Declared last: its destructor waits for the parts before the rest of the sorter goes.
  TaskGroup tasks_;
};

// The smallest part that goes to a thread of its own: none on one CPU, where parts on threads
// only take turns; else about eight parts per CPU, by size rather than by depth, so that the
// larger parts of uneven splits are split further instead of keeping one CPU busy while the
// others wait (measured on a 1,000,000-record run: 24.7 ms on 15 CPUs against 43 ms with 16
// parts by depth, 4 parts per CPU 7 % slower than 8; on 2 CPUs 8 per CPU as fast as 16 parts).
constexpr std::int64_t kNoParts = INT64_MAX;

std::int64_t PartGrain(std::int64_t count, unsigned threads) {
  constexpr std::int64_t kPartsPerThread = 8;
  if (threads <= 1) return kNoParts;
  return std::max<std::int64_t>(kParallelMinimum, count / (kPartsPerThread * threads));
}

// Chunks of the order values' fill: one on one CPU, else one per CPU and at least 16.
std::int64_t FillChunks(unsigned threads) {
  constexpr std::int64_t kLeastChunks = 16;
  if (threads <= 1) return 1;
  return std::max<std::int64_t>(std::bit_ceil(threads), kLeastChunks);
}

// Fills every entry's order value, in two passes: the bytes of the keys are noted first, so that
// the code knows which bytes occur where. Returns the code's covered positions, or nothing when
// some record is too short for a field, in which case nothing has moved yet and the field order
// reports that record exactly as the scheme meets it.
std::optional<std::size_t> FillOrders(RunBuffer& list, std::int64_t l, std::int64_t r, const TSortSpecs& specs,
                                      unsigned threads) {
  Entry* entries = list.Entries();
  const std::int64_t count = r - l + 1;
  const std::int64_t workers =
      std::clamp<std::int64_t>(count / kFillChunkMinimum, 1, FillChunks(threads));
  const std::int64_t step = (count + workers - 1) / workers;
  auto inParallel = [&](auto&& work) {
    TaskGroup tasks;
    for (std::int64_t w = 1; w < workers; ++w) {
      const std::int64_t from = l + w * step;
      const std::int64_t to = std::min(l + (w + 1) * step, r + 1);
      tasks.Spawn([&work, w, from, to] { work(w, from, to); });
    }
    work(0, l, std::min(l + step, r + 1));
    tasks.Wait();
  };
  // Each pass visits the keys of a stretch of entries: the records themselves, or built keys.
  auto eachKey = [&](std::int64_t from, std::int64_t to, auto&& visit) {
    if (specs.empty()) {
      for (std::int64_t k = from; k < to; ++k) visit(entries[k], list.Text(entries[k]));
      return;
    }
    std::string key;
    for (std::int64_t k = from; k < to; ++k) {
      BuildKey(list.Text(entries[k]), specs, key);
      visit(entries[k], key);
    }
  };

  std::vector<OrderCode> noted(static_cast<std::size_t>(workers));
  std::atomic<bool> fits{true};
  inParallel([&](std::int64_t w, std::int64_t from, std::int64_t to) {
    try {
      OrderCode& code = noted[static_cast<std::size_t>(w)];
      eachKey(from, to, [&](Entry&, std::string_view key) { code.Note(key); });
    } catch (const EAbort&) {
      fits = false;
    }
  });
  if (!fits) return std::nullopt;
  OrderCode& code = noted[0];
  for (std::size_t w = 1; w < noted.size(); ++w) code.Add(noted[w]);
  code.Finish();
  inParallel([&](std::int64_t, std::int64_t from, std::int64_t to) {
    eachKey(from, to, [&](Entry& e, std::string_view key) { SetEntryOrder(e, code.Of(key)); });
  });
  return code.Covered();
}

}  // namespace

void QuickSort(RunBuffer& list, std::int64_t l, std::int64_t r, const TSortSpecs& specs, unsigned threads) {
  if (r <= l) return;
  if (const std::optional<std::size_t> covered = FillOrders(list, l, r, specs, threads)) {
    CodeOrder order(list, specs, *covered);
    Partitioner<CodeOrder> sorter(list, Partitioner<CodeOrder>::Schedule::Parallel);
    sorter.Sort(l, r, PartGrain(r - l + 1, threads), order);
    sorter.Wait();
  } else {
    FieldOrder order(list, specs);
    Partitioner<FieldOrder> sorter(list, Partitioner<FieldOrder>::Schedule::OneThread);
    sorter.Sort(l, r, kNoParts, order);
  }
}
