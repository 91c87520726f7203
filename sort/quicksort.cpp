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

// The partition scheme. In parallel, the smaller part of a pass of at least kParallelMinimum
// entries is sorted on a thread of its own, up to spawnDepth levels deep.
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
  void Sort(std::int64_t l, std::int64_t r, int spawnDepth, Order& order) {
    while (l < r) {
      CheckInterrupt();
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
      if (parallel_ && spawnDepth > 0 && sr - sl >= kParallelMinimum) {
        --spawnDepth;
        // The part gets its own copy of the order, with its own key buffers.
        tasks_.Spawn([this, sl, sr, spawnDepth, own = order]() mutable { Sort(sl, sr, spawnDepth, own); });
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

 private:
  Entry* entries_;
  const bool parallel_;
  // Declared last: its destructor waits for the parts before the rest of the sorter goes.
  TaskGroup tasks_;
};

// Levels of spawning: none on one CPU, where parts on threads only take turns; else enough that
// every CPU gets a part, and at least 16 parts, since one part per CPU leaves CPUs idle behind an
// uneven split (measured on 2 CPUs: 2 parts 10-13 % slower than 16 on a 256 MiB run; on 15 CPUs
// 64 parts 5 % slower than 16).
int SpawnDepth(unsigned threads) {
  constexpr int kLeastDepth = 4;
  if (threads <= 1) return 0;
  return std::max(static_cast<int>(std::bit_width(threads - 1)), kLeastDepth);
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
      std::clamp<std::int64_t>(count / kFillChunkMinimum, 1, std::int64_t{1} << SpawnDepth(threads));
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
    sorter.Sort(l, r, SpawnDepth(threads), order);
    sorter.Wait();
  } else {
    FieldOrder order(list, specs);
    Partitioner<FieldOrder> sorter(list, Partitioner<FieldOrder>::Schedule::OneThread);
    sorter.Sort(l, r, 0, order);
  }
}
