// The cascade merge of numbered run files: groups of at most Ways files, in number order, each
// merged into a new run file at the end of the queue, until one file is left; that file then
// takes the final name.
//
// A group is merged by one loop (MergeInto) over one cursor per input file. Whether that loop
// runs once over the whole group or once per key range, the ranges on threads of their own each
// writing its own stretch of the target, is decided in one place (MergeGroup) after the inputs
// are open and before the target exists. Inside, every failure is an exception; MergeAll turns a
// failed step of the merge (open, create, read, write, close, delete, rename) into false, with
// "the step and the file" in LastError, and lets key errors pass to its caller.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cmdline/sort_parser.h"
#include "sort/key_ranges.h"
#include "sort/keys.h"
#include "sort/progress_event.h"
#include "sort/run_file.h"

class TKzFileMerge {
 public:
  std::int32_t RecordLength = 0;
  std::string TempPath;
  TProgressEvent OnProgress;
  std::int32_t Ways = 0;
  std::string Prefix;
  std::string Suffix;
  // Groups holding at least this many bytes are merged by key ranges on several threads. At
  // 16 MiB a group's ranges are large enough that the threads' start and the cut keys' search
  // cost little against the merge itself.
  std::int64_t ParallelMinimum = std::int64_t{16} << 20;
  // What the buffers of a group's key ranges may take together. The merge holds no records of
  // its own, so the sort sets this to its memory budget; fewer ranges run where their buffers
  // would take more, and none below two.
  std::uint64_t BufferMemory = DefaultMemoryLimit;

  TKzFileMerge() = default;
  TKzFileMerge(const TKzFileMerge&) = delete;
  TKzFileMerge& operator=(const TKzFileMerge&) = delete;

  void SetRecordLength(std::int32_t n);
  // The name of run file n.
  std::string TempFileName(std::int64_t n) const;
  // Merges run files first..last into one file named finalName. False when a step of the merge
  // failed or the final name is taken; LastError then says why.
  bool MergeAll(const std::string& finalName, std::int32_t ways, std::int64_t first, std::int64_t last,
                const TSortSpecs& specs);

  const std::string& LastError() const noexcept { return lastError_; }
  // One past the highest run number the last MergeAll created or began to create; 0 before.
  std::int64_t CreatedEnd() const noexcept { return createdEnd_; }

 private:
  // Raise EInOutError for a failed step; key errors pass through.
  void MergeGroup(std::int64_t first, std::int64_t groupEnd, std::int64_t target, const TSortSpecs& specs);
  void MergeWhole(int slots, const std::string& target, const TSortSpecs& specs);
  // False when a record too short for a field stopped a range: the whole-group merge then
  // reports it exactly where one merge meets it.
  bool MergeByRanges(const KeyRangePlan& plan, int slots, const std::string& target, const TSortSpecs& specs);
  void AbandonGroup() noexcept;
  void DoProgress(const std::string& message) const;

  std::array<TKzFile, MaxMergeWays> inputs_;  // slots 1..Ways of the merge are inputs_[0..Ways-1]
  TKzFile output_;
  std::string lastError_;
  std::int64_t createdEnd_ = 0;
};
