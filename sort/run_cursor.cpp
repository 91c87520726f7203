#include "sort/run_cursor.h"

#include <vector>

#include "platform/interrupt.h"
#include "platform/thread_tick.h"

void RunCursor::BuildKey(const TSortSpecs& specs) {
  if (specs.empty()) {
    key_ = record_;
  } else {
    ::BuildKey(record_, specs, keyBuffer_);
    key_ = keyBuffer_;
  }
  prefix_ = KeyPrefix(key_);
  keyBuilt_ = true;
}

void MergeInto(std::span<RunCursor* const> cursors, const TSortSpecs& specs, RecordWriter& out) {
  // The cursors that still hold a record, in the order given: of equal keys the one found first
  // wins, and that is the earlier cursor's. Every pending record has its key built as soon as it
  // is read, so that a record too short for a field is reported wherever it stands, a lone
  // cursor's too, before anything after it is written.
  std::vector<RunCursor*> live;
  live.reserve(cursors.size());
  for (RunCursor* cursor : cursors) {
    if (!cursor->Pending()) continue;
    cursor->BuildKeyOnce(specs);
    live.push_back(cursor);
  }
  for (unsigned n = 0; !live.empty(); ++n) {
    if (n % kInterruptStride == 0) {
      CheckInterrupt();
      TickIfDue();
    }
    // Most pairs are decided by their prefixes, whose order the data makes unforeseeable: the
    // choice is a select, not a jump; equal prefixes take the whole keys.
    std::size_t best = 0;
    std::uint64_t bestPrefix = live[0]->prefix_;
    for (std::size_t i = 1; i < live.size(); ++i) {
      const std::uint64_t prefix = live[i]->prefix_;
      const bool before = prefix == bestPrefix ? live[i]->KeyBefore(*live[best]) : prefix < bestPrefix;
      best = before ? i : best;
      bestPrefix = before ? prefix : bestPrefix;
    }
    RunCursor& next = *live[best];
    out.Write(next.Record());
    if (!next.AdvanceWithKey(specs)) live.erase(live.begin() + static_cast<std::ptrdiff_t>(best));
  }
}
