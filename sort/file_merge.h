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
// a reader. A failure of the stream itself (its open, a write, its close, a reader gone: an
// EStreamError) passes to the caller as it is, as when the stream was given a copy of the merged
// result.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "cmdline/sort_parser.h"
#include "platform/task_group.h"
#include "sort/key_ranges.h"
#include "sort/keys.h"
#include "sort/progress_event.h"
#include "sort/result_place.h"
#include "sort/run_file_handle.h"

class MergeAhead;

// The merge width a job uses: the asked number of ways, kept to what the merge can do.
inline std::int32_t MergeWidth(std::int32_t ways) { return std::clamp(ways, MinMergeWays, MaxMergeWays); }

class TKzFileMerge {
 public:
  std::int32_t RecordLength = 0;
  std::string TempPath;
  TProgressEvent OnProgress;
  std::int32_t Ways = 0;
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
  // merge and FinalStream is set, into that stream; result says which once it is there. False
  // when a step of the merge failed or the final name is taken; LastError then says why. Groups
  // that ahead merged already (see MergeAhead) are taken from it where the cascade meets them.
  bool MergeAll(const std::string& finalName, std::int32_t ways, std::int64_t first, std::int64_t last,
                const TSortSpecs& specs, ResultPlace& result, MergeAhead* ahead = nullptr);

  const std::string& LastError() const noexcept { return lastError_; }
  // The run numbers of the job: one past the highest run file created or begun, by the job's
  // runs (NoteCreated) or by a MergeAll since ForgetCreated; all below it are the job's own.
  std::int64_t CreatedEnd() const noexcept { return createdEnd_; }
  void NoteCreated(std::int64_t n) noexcept { createdEnd_ = std::max(createdEnd_, n + 1); }
  void ForgetCreated() noexcept {
    createdEnd_ = 0;
    runSizes_.clear();
  }
  // The bytes run file n holds, for the share of the cascade's bytes that each group's line gives;
  // a run whose size is not noted counts as empty.
  void NoteRunSize(std::int64_t n, std::uint64_t bytes);
  // How many groups of the last MergeAll were merged by key ranges, and how many were taken from
  // a merge ahead.
  std::int64_t RangeGroups() const noexcept { return rangeGroups_; }
  std::int64_t AheadGroups() const noexcept { return aheadGroups_; }

 private:
  friend class MergeAhead;
  enum class GroupTarget { RunFile, Stream };

  // Merges run files first..groupEnd into the new file targetName (or the stream) and deletes
  // them. Raises EInOutError for a failed step; other errors pass through.
  void MergeGroup(std::int64_t first, std::int64_t groupEnd, const std::string& targetName, GroupTarget into,
                  const TSortSpecs& specs);
  // The group's place in the cascade: its progress line and its target's number.
  void EnterGroup(std::int64_t first, std::int64_t groupEnd, std::int64_t target, GroupTarget into);
  // The bytes of the files first..last, as noted or as the groups that make them add up, and the
  // bytes that all groups of the cascade of first..last merge together.
  std::uint64_t FilesBytes(std::int64_t first, std::int64_t last) const;
  std::uint64_t CascadeBytes(std::int64_t first, std::int64_t last);
  void TakeAhead(MergeAhead& ahead, std::int64_t first, std::int64_t groupEnd, std::int64_t target);
  void MergeIntoRunFile(int inputs, std::span<File* const> files, const std::string& targetName,
                        const TSortSpecs& specs);
  void MergeWhole(int inputs, const TSortSpecs& specs, RecordWriter& out);
  void MergeIntoStream(int inputs, const TSortSpecs& specs);
  void MergeByRanges(const KeyRangePlan& plan, std::span<File* const> inputs, const TSortSpecs& specs);
  void AbandonGroup() noexcept;
  void DoProgress(const ProgressLine& line) const;

  // The group's inputs in file-number order: inputs_[0] holds its lowest-numbered file.
  std::array<TKzFile, MaxMergeWays> inputs_;
  TKzFile output_;
  TKzTextFile stream_;
  std::string lastError_;
  std::int64_t createdEnd_ = 0;
  // The bytes of each file of the cascade by number: the runs as noted, then each group's target.
  std::vector<std::uint64_t> runSizes_;
  std::uint64_t mergedBytes_ = 0;   // of the groups of the running MergeAll before the current one
  std::uint64_t cascadeBytes_ = 0;  // of all of them
  std::int64_t rangeGroups_ = 0;
  std::int64_t aheadGroups_ = 0;
};

// Merging ahead. The cascade's first groups hold run files only (0 .. Ways - 1, then the next
// Ways, ...), so each of them is fixed as soon as its last run is written; only its target's
// number waits for the run count. Such a group may be merged on a thread of its own while later
// runs are read: into a file named after its runs (AheadFileName), which MergeAll renames to the
// target's number when the cascade reaches the group, printing the group's line there as before.
// Groups are merged one at a time, in order, each by one merge over the whole group, whose
// buffers come out of the budget's margin (MemoryNeeded). A failure of a group is held and met
// where the group stands: MergeAll raises it after the group's line, as if the group had failed
// there; the groups after it are left to MergeAll. The object waits for its thread when it goes,
// and removes every file of its groups that is still there (a group MergeAll did not take, one
// that failed, one whose rename into the cascade failed), so that a job that ends early leaves
// none of them; the names of those it cannot remove go to leftovers, for the job to try again.
// A group whose file name is taken already, by anything, is never merged ahead: it is merged at
// its ordinary turn, as on one CPU, and what holds its name is left alone.
class MergeAhead {
 public:
  // merge gives the names, the record length and the temporary directory; it, specs and leftovers
  // must outlive this.
  MergeAhead(const TKzFileMerge& merge, const TSortSpecs& specs, std::vector<std::string>& leftovers);
  ~MergeAhead();
  MergeAhead(const MergeAhead&) = delete;
  MergeAhead& operator=(const MergeAhead&) = delete;

  // What the merge of one group of ways files holds while it runs: a reader's buffer per file and
  // the writer's window and staging areas.
  static std::uint64_t MemoryNeeded(std::int32_t ways);

  // Run files first..groupEnd are written: merges them when it can (false when its name is taken
  // or no thread could start, and the group is then left to MergeAll).
  bool Offer(std::int64_t first, std::int64_t groupEnd);
  // Whether group first..groupEnd was offered and taken on.
  bool Holds(std::int64_t first, std::int64_t groupEnd);
  // Waits for the group's merge; raises its failure, else returns its file's name, which the
  // caller then owns.
  std::string Take(std::int64_t first, std::int64_t groupEnd);

 private:
  struct Group {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::string name;
    bool done = false;
    bool created = false;  // its file may exist, and is then the job's
    bool taken = false;
    std::exception_ptr error;
  };
  void WorkerLoop();
  void Stop() noexcept;

  const TSortSpecs& specs_;
  std::vector<std::string>& leftovers_;
  TKzFileMerge merge_;  // the worker's own: its files and buffers
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the groups offered, in order, and the worker's state.
  std::deque<Group> groups_;
  bool stop_ = false;
  bool failed_ = false;
  bool started_ = false;
  bool cannotStart_ = false;
  // Declared last, so that it waits for the worker before anything the worker uses goes.
  TaskGroup worker_;
};
