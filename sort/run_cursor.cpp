#include "sort/run_cursor.h"

#include "platform/interrupt.h"
#include "platform/thread_tick.h"

bool RunCursor::Advance() {
  keyBuilt_ = false;
  record_ = {};
  pending_ = reader_ != nullptr && !reader_->Eof();
  if (pending_) record_ = reader_->ReadRecord();
  return pending_;
}

void RunCursor::BuildKeyOnce(const TSortSpecs& specs) {
  if (keyBuilt_) return;
  if (specs.empty()) {
    key_ = record_;
  } else {
    BuildKey(record_, specs, keyBuffer_);
    key_ = keyBuffer_;
  }
  prefix_ = KeyPrefix(key_);
  keyBuilt_ = true;
}

bool RunCursor::Before(RunCursor& other, const TSortSpecs& specs) {
  BuildKeyOnce(specs);
  other.BuildKeyOnce(specs);
  return KeyBefore(prefix_, key_, other.prefix_, other.key_);
}

void MergeInto(std::span<RunCursor* const> cursors, const TSortSpecs& specs, RecordWriter& out) {
  for (unsigned n = 0;; ++n) {
    if (n % kInterruptStride == 0) {
      CheckInterrupt();
      TickIfDue();
    }
    RunCursor* best = nullptr;
    for (RunCursor* cursor : cursors) {
      if (!cursor->Pending()) continue;
      if (best == nullptr) {
        // A lone pending cursor still has its key built, so that a record too short for a
        // field is reported wherever it stands.
        cursor->BuildKeyOnce(specs);
        best = cursor;
      } else if (cursor->Before(*best, specs)) {
        best = cursor;
      }
    }
    if (best == nullptr) return;
    out.Write(best->Record());
    best->Advance();
  }
}
