// The cascade merge of numbered run files: groups of at most Ways files, in number order, each
// merged into a new run file at the end of the queue, until one file is left; that file then
// takes the final name.
//
// A group is merged by one loop (MergeInto) over one cursor per input file. Whether that loop
// runs once over the whole group or once per key range, the ranges on threads of their own each
// writing its own stretch of the target, is decided once per group (MergeGroup), after the inputs
// are open and before the target exists; the chosen schedule then runs to its end. Inside, every
// failure is an exception; MergeAll turns a failed file operation of the merge (open, create,
// read, write, close, delete, rename) into false, with "the step and the file" in LastError, and
// lets every other error (a key error, out of memory, an interrupt) pass to its caller.
//
// With FinalStream set, the last group (the one that takes every file left) writes into that
// stream instead of a run file, as a whole-group merge on the calling thread: a stream takes its
// bytes in order, and only the main thread is woken by an interrupt from a write that waits for
// a reader. A failure of the stream itself (its open, a write, its close, a reader gone) passes
// to the caller as it is, as when the stream was given a copy of the merged result.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "cmdline/sort_parser.h"
#include "platform/task_group.h"
#include "sort/key_ranges.h"
#include "sort/keys.h"
#include "sort/progress_event.h"
#include "sort/run_file_handle.h"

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
  // cost little against the merge itself (not tuned further).
  std::int64_t ParallelMinimum = std::int64_t{16} << 20;
  // What the buffers of a group's key ranges may take together. The merge holds no records of
  // its own, so the sort sets this to its memory budget; fewer ranges run where their buffers
  // would take more, and none below two.
  std::uint64_t BufferMemory = DefaultMemoryLimit;
  // The CPUs the key ranges of a group may keep busy: the machine's unless set.
  unsigned Threads = HardwareThreads();
  // Key ranges per group when set (tests, so that ranges run on any machine and budget); 0 lets
  // Threads and BufferMemory decide.
  unsigned RangeCount = 0;
  // The output stream that the last group writes into, when not empty (see above).
  std::string FinalStream;

  TKzFileMerge() = default;
  TKzFileMerge(const TKzFileMerge&) = delete;
  TKzFileMerge& operator=(const TKzFileMerge&) = delete;

  void SetRecordLength(std::int32_t n);
  // The name of run file n.
  std::string TempFileName(std::int64_t n) const;
  // Merges run files first..last into one file named finalName, or, when there is a group to
  // merge and FinalStream is set, into that stream (ResultInStream). False when a step of the
  // merge failed or the final name is taken; LastError then says why.
  bool MergeAll(const std::string& finalName, std::int32_t ways, std::int64_t first, std::int64_t last,
                const TSortSpecs& specs);

  const std::string& LastError() const noexcept { return lastError_; }
  // The run numbers of the job: one past the highest run file created or begun, by the job's
  // runs (NoteCreated) or by a MergeAll since ForgetCreated; all below it are the job's own.
  std::int64_t CreatedEnd() const noexcept { return createdEnd_; }
  void NoteCreated(std::int64_t n) noexcept { createdEnd_ = std::max(createdEnd_, n + 1); }
  void ForgetCreated() noexcept { createdEnd_ = 0; }
  // How many groups of the last MergeAll were merged by key ranges.
  std::int64_t RangeGroups() const noexcept { return rangeGroups_; }
  // Whether the last MergeAll wrote the result into FinalStream rather than into finalName.
  bool ResultInStream() const noexcept { return resultInStream_; }

 private:
  enum class GroupTarget { RunFile, Stream };

  // Raise EInOutError for a failed step; other errors pass through.
  void MergeGroup(std::int64_t first, std::int64_t groupEnd, std::int64_t target, GroupTarget into,
                  const TSortSpecs& specs);
  void MergeIntoRunFile(int inputs, std::span<File* const> files, std::int64_t target, const TSortSpecs& specs);
  void MergeWhole(int inputs, const TSortSpecs& specs, RecordWriter& out);
  void MergeIntoStream(int inputs, const TSortSpecs& specs);
  // Runs one step on the stream; an EInOutError it raises is noted as the stream's own.
  template <class Step>
  void OnStream(Step step);
  void MergeByRanges(const KeyRangePlan& plan, std::span<File* const> inputs, const TSortSpecs& specs);
  void AbandonGroup() noexcept;
  void DoProgress(const std::string& message) const;

  // The group's inputs in file-number order: inputs_[0] holds its lowest-numbered file.
  std::array<TKzFile, MaxMergeWays> inputs_;
  TKzFile output_;
  TKzTextFile stream_;
  bool streamFailed_ = false;  // the error on its way out of MergeAll is the stream's own
  bool resultInStream_ = false;
  std::string lastError_;
  std::int64_t createdEnd_ = 0;
  std::int64_t rangeGroups_ = 0;
};
