// The cascade merge of numbered run files: groups of at most Ways files, in number order, each
// merged into a new run file at the end of the queue, until one file is left; that file then
// takes the final name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sort/keys.h"
#include "sort/progress_event.h"
#include "sort/range_merge.h"
#include "sort/run_file.h"

class TKzFileMerge {
 public:
  std::int32_t RecordLength = 0;
  std::string TempPath;
  TProgressEvent OnProgress;
  std::int32_t Ways = 0;
  std::string Prefix;
  std::string Suffix;
  // Groups holding at least this many bytes are merged by key ranges on several threads.
  std::int64_t ParallelMinimum = std::int64_t{16} << 20;

  TKzFileMerge() = default;
  TKzFileMerge(const TKzFileMerge&) = delete;
  TKzFileMerge& operator=(const TKzFileMerge&) = delete;

  void SetRecordLength(std::int32_t n);
  // The name of run file n.
  std::string TempFileName(std::int64_t n) const;
  // Merges run files first..last into one file named finalName. False when a run file cannot be
  // opened, written, closed or deleted, or the final name is taken; LastError then says why.
  bool MergeAll(const std::string& finalName, std::int32_t ways, std::int64_t first, std::int64_t last,
                const TSortSpecs& specs);

  const std::string& LastError() const noexcept { return lastError_; }

 private:
  struct Slot {
    TKzFile file;
    std::string key;  // the key of file.Current, built when first needed
    std::string_view keyView;
    std::uint64_t prefix = 0;
    bool keyBuilt = false;
  };

  bool MergeGroup(std::int64_t first, std::int64_t groupEnd, std::int64_t target, const TSortSpecs& specs);
  // Merges the group by key ranges on several threads, unless that declines (LastError is set
  // when it fails).
  RangeMergeResult MergeInParallel(std::int64_t first, int slots, std::int64_t target, const TSortSpecs& specs);
  bool AnyPending() const;
  int SelectSmallest(const TSortSpecs& specs);
  bool Advance(Slot& slot);
  bool Fail(const std::string& reason);
  void DoProgress(const std::string& message) const;

  std::array<Slot, 5> inputs_;  // slots 1..5 of the merge are inputs_[0..4]
  TKzFile output_;
  std::string lastError_;
};
