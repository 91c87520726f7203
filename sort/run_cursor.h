// A reader's place in a sorted run during a merge: the current record, and its key and key
// prefix, built once per record (by the merge loop as soon as the record is read). The cursor is the one place
// that knows how a merge looks at a run, whether it reads a whole run file or one key range.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/record_reader.h"
#include "records/record_writer.h"
#include "sort/keys.h"

class RunCursor {
 public:
  // Starts reading (reader must outlive the cursor, or be replaced by the next Attach).
  void Attach(RecordReader& reader) noexcept {
    reader_ = &reader;
    pending_ = false;
    record_ = {};
  }
  void Detach() noexcept {
    reader_ = nullptr;
    pending_ = false;
    record_ = {};
  }

  // Reads the next record; false at the end of the run. Read errors pass through.
  bool Advance() {
    ReadNext();
    return pending_;
  }
  bool Pending() const noexcept { return pending_; }
  // The current record; valid until the next Advance.
  std::string_view Record() const noexcept { return record_; }

  // Builds the current record's key unless it is built (a record too short for a field raises
  // EAbort here).
  void BuildKeyOnce(const TSortSpecs& specs) {
    if (!keyBuilt_) BuildKey(specs);
  }
  // The current record's key, once built; valid until the next Advance.
  std::string_view Key() const noexcept { return key_; }

 private:
  friend void MergeInto(std::span<RunCursor* const> cursors, const TSortSpecs& specs, RecordWriter& out);
  void BuildKey(const TSortSpecs& specs);
  // The next record, or an empty one at the end of the run; sets record_ and pending_.
  std::string_view ReadNext() {
    keyBuilt_ = false;
    pending_ = reader_ != nullptr && !reader_->Eof();
    record_ = pending_ ? reader_->ReadRecord() : std::string_view{};
    return record_;
  }
  // Advance, then the new record's key built. Without sort fields the key is the record, taken
  // as it is read rather than from the field just stored (the load would wait on that store).
  bool AdvanceWithKey(const TSortSpecs& specs) {
    const std::string_view record = ReadNext();
    if (!pending_) return false;
    if (specs.empty()) {
      key_ = record;
      prefix_ = KeyPrefix(record);
      keyBuilt_ = true;
    } else {
      BuildKey(specs);
    }
    return true;
  }
  // Whether this cursor's record sorts strictly before the other's, both keys built.
  bool KeyBefore(const RunCursor& other) const noexcept {
    return ::KeyBefore(prefix_, key_, other.prefix_, other.key_);
  }

  RecordReader* reader_ = nullptr;
  std::string_view record_;
  bool pending_ = false;
  // The key of record_ once keyBuilt_: the record itself when there are no sort fields.
  bool keyBuilt_ = false;
  std::string keyBuffer_;
  std::string_view key_;
  std::uint64_t prefix_ = 0;
};

// Writes the records of all cursors in key order into out until every cursor is at its end:
// each time the smallest key next, and of equal keys the one of the earliest cursor first, so
// that records of a lower-numbered run file come first. Read, key and write errors pass through, and
// so does what the thread's tick raises.
void MergeInto(std::span<RunCursor* const> cursors, const TSortSpecs& specs, RecordWriter& out);
