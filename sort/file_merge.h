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
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "cmdline/sort_parser.h"
#include "platform/task_group.h"
#include "sort/cascade_plan.h"
#include "sort/key_ranges.h"
#include "sort/keys.h"
#include "sort/progress_event.h"
#include "sort/result_place.h"
#include "sort/run_file_handle.h"

class CascadeScheduler;

// The merge width a job uses: the asked number of ways, kept to what the merge can do.
inline std::int32_t MergeWidth(std::int32_t ways) { return std::clamp(ways, MinMergeWays, MaxMergeWays); }

// What the merge of one group may take: the bytes its key ranges' buffers may take together and
// the CPUs they may keep busy. No CPUs: the group is merged whole, beside the reading.
struct GroupShare {
  std::uint64_t rangeMemory = 0;
  unsigned threads = 0;
};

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
  // What the merge's buffers may take together after the reading: the sort sets this to its
  // memory budget, since the merge holds no records of its own. The groups merged at once share
  // it (see CascadeScheduler); a group merged alone gives it all to its key ranges, fewer of which
  // run where their buffers would take more, and none below two.
  std::uint64_t BufferMemory = DefaultMemoryLimit;
  // The CPUs the merge may keep busy: the machine's unless set.
  unsigned Threads = HardwareThreads();
  // Key ranges per group when set (tests, so that ranges run on any machine and budget); 0 lets
  // the group's share decide. A group merged beside the reading is merged whole all the same.
  unsigned RangeCount = 0;
  // The output stream that the last group writes into, when not empty (see above).
  std::string FinalStream;

  enum class GroupTarget { RunFile, Stream };
  // The open files of one group's merge: its inputs in file-number order (inputs[0] holds its
  // lowest-numbered file) and its target. Each merge running has its own.
  struct GroupFiles {
    std::array<TKzFile, MaxMergeWays> inputs;
    TKzFile output;
    TKzTextFile stream;
    void Abandon() noexcept;
  };

  TKzFileMerge() = default;
  TKzFileMerge(const TKzFileMerge&) = delete;
  TKzFileMerge& operator=(const TKzFileMerge&) = delete;

  void SetRecordLength(std::int32_t n) { RecordLength = n; }
  // The name of run file n.
  std::string TempFileName(std::int64_t n) const;
  // Merges run files first..last into one file named finalName, or, when there is a group to
  // merge and FinalStream is set, into that stream; result says which once it is there. False
  // when a step of the merge failed or the final name is taken; LastError then says why. The
  // groups are scheduled by cascade (whose runs must be first..last), which may have merged some
  // of them while the runs were read; without one, the merge schedules them itself.
  bool MergeAll(const std::string& finalName, std::int32_t ways, std::int64_t first, std::int64_t last,
                const TSortSpecs& specs, ResultPlace& result, CascadeScheduler* cascade = nullptr);

  // Merges run files first..groupEnd into the new file targetName (or the stream) and deletes
  // them, with files for its open files; the one decision between a whole merge and key ranges is
  // made here, by share. Raises EInOutError for a failed step, the files then left to the caller
  // to abandon; other errors pass through. Merges of other groups may run beside it.
  void MergeGroup(std::int64_t first, std::int64_t groupEnd, const std::string& targetName, GroupTarget into,
                  const TSortSpecs& specs, GroupFiles& files, GroupShare share);

  const std::string& LastError() const noexcept { return lastError_; }
  // The run numbers of the job: one past the highest run file created or begun, by the job's
  // runs (NoteCreated) or by a MergeAll since ForgetCreated; all below it are the job's own.
  std::int64_t CreatedEnd() const noexcept { return createdEnd_.load(); }
  void NoteCreated(std::int64_t n) noexcept;
  void ForgetCreated() noexcept {
    createdEnd_ = 0;
    runSizes_.clear();
  }
  // The bytes run file n holds, for the share of the cascade's bytes that each group's line gives;
  // a run whose size is not noted counts as empty.
  void NoteRunSize(std::int64_t n, std::uint64_t bytes);
  // How many groups of the last MergeAll were merged by key ranges, and how many into a file named
  // after their runs (groups of runs only, when such groups may be merged while runs are read).
  std::int64_t RangeGroups() const noexcept { return rangeGroups_.load(); }
  std::int64_t AheadGroups() const noexcept { return aheadGroups_; }

 private:
  // The group's place in the cascade: its progress line and its target's number.
  void EnterGroup(std::int64_t first, std::int64_t groupEnd, std::int64_t target, GroupTarget into);
  // The bytes of the files first..last, as noted or as the groups that make them add up, and the
  // bytes that all groups of the cascade of first..last merge together.
  std::uint64_t FilesBytes(std::int64_t first, std::int64_t last) const;
  std::uint64_t CascadeBytes(std::int64_t first, std::int64_t last);
  void MergeIntoRunFile(GroupFiles& files, int inputs, std::span<File* const> open, const std::string& targetName,
                        const TSortSpecs& specs, GroupShare share);
  void MergeWhole(GroupFiles& files, int inputs, const TSortSpecs& specs, RecordWriter& out);
  void MergeIntoStream(GroupFiles& files, int inputs, const TSortSpecs& specs);
  void MergeByRanges(const KeyRangePlan& plan, std::span<File* const> inputs, File& target, const TSortSpecs& specs);
  bool MergeCascade(const std::string& finalName, std::int64_t last, const TSortSpecs& specs, ResultPlace& result,
                    CascadeScheduler& cascade);
  void DoProgress(const ProgressLine& line) const;

  std::string lastError_;
  std::atomic<std::int64_t> createdEnd_{0};
  // The bytes of each file of the cascade by number: the runs as noted, then each group's target.
  std::vector<std::uint64_t> runSizes_;
  std::uint64_t mergedBytes_ = 0;   // of the groups of the running MergeAll before the current one
  std::uint64_t cascadeBytes_ = 0;  // of all of them
  std::atomic<std::int64_t> rangeGroups_{0};
  std::int64_t aheadGroups_ = 0;
};

// The one scheduler of the cascade's merges, shared by the reading and MergeAll: it keeps the
// plan (CascadePlan) and merges any group whose files are all there, on threads of its own, each
// group by MergeGroup.
//
// While the runs are read (when asked to: merging then takes a CPU beside the reading), it merges
// the first-level groups, one at a time and in order, each whole, into a file named after its runs
// (AheadFileName), since its target's number waits for the run count; their buffers come out of
// the budget's margin (MemoryNeeded). MergeAll then fixes the plan and walks it in order: each
// group's line is printed where the walk reaches it, and there the group is taken: a group merged
// into its runs' name gets its number by a rename, a group still merging is waited for, a group
// not begun is merged on the calling thread. Meanwhile every other ready group but the last runs
// on a thread of its own, into its number's name (noted as the job's first), so that at the end
// little but the last group is left. A group's failure is held and raised where the walk meets
// the group, after its line, as if it had failed there; after one, no group starts on a thread.
//
// Memory. Beside the reading, one group's buffers, MemoryNeeded(ways), out of the quarter of the
// budget that the run leaves. After the reading, the runs' memory is free: the groups running at
// once and their key ranges share BufferMemory, and the CPUs (Threads) the same way. Each holds its
// whole merge's buffers and one CPU, and the share it gives its key ranges; a group starts only
// where its part of what is free holds the former (the part: what is free over the groups that may
// start now); the group the walk stands at merges even where nothing is free (its whole merge's
// buffers on top), and one merged alone gives its key ranges all of BufferMemory and every CPU, as
// a merge of one group at a time does. So the buffers stay within BufferMemory and one whole
// merge's; with the run's memory beside the reading, within 1.25 budgets and one whole merge's.
//
// Threads. A group for which no thread is free now (TrySpawn false: the job's threads all busy,
// or none can start) stays ready, under the same name, for a thread that comes free or for its
// turn, where the calling thread merges it; so which thread merges a group never changes the
// names the job's files take. The object waits for its threads when it goes, and removes every file named
// after runs that is still there (a group MergeAll did not reach, one that failed, one whose rename
// failed); the names of those it cannot remove go to leftovers, for the job to try again. A group
// whose runs' name is taken already, by anything, is never merged into it: it is merged as an
// ordinary group once the run count is known, and what holds the name is left alone.
class CascadeScheduler {
 public:
  enum class WhileReading { MergeGroups, LeaveGroups };
  // merge gives the names, the record length, the temporary directory and the budget; it, specs
  // and leftovers must outlive this. The runs are numbered from firstRun on.
  CascadeScheduler(TKzFileMerge& merge, std::int32_t ways, std::int64_t firstRun, const TSortSpecs& specs,
                   std::vector<std::string>& leftovers, WhileReading reading);
  ~CascadeScheduler();
  CascadeScheduler(const CascadeScheduler&) = delete;
  CascadeScheduler& operator=(const CascadeScheduler&) = delete;

  // What the merge of one group of ways files holds while it runs whole: a reader's buffer per
  // file and the writer's window and staging areas.
  static std::uint64_t MemoryNeeded(std::int32_t ways);

  // The first runs runs are written: the first-level groups they complete may be merged.
  void RunsWritten(std::int64_t runs);

  // For MergeAll. The last run is lastRun: fixes the plan, and starts what may start.
  void Fix(std::int64_t lastRun);
  // The plan's groups and their bounds; Fixed before these are asked.
  std::size_t Groups();
  CascadeGroup Group(std::size_t i);
  std::int64_t ResultFile();
  // Whether group i is merged, or being merged, into a file named after its runs: a last group
  // merged so is taken as a run file, never written into a stream.
  bool NamedAfterRuns(std::size_t i);
  // Group i's turn: waits for its merge, or merges it on the calling thread, and gives its file
  // its number; raises the group's failure.
  void Take(std::size_t i);
  // The groups merged into a file named after their runs and taken.
  std::int64_t AheadGroups();
  // The most merges that ran at once, the calling thread's among them, and the most memory they
  // held together (tests).
  unsigned MostMergesAtOnce();
  std::uint64_t MostMemoryHeld();

 private:
  // The scheduler's side of each group of the plan. Guarded by mutex_.
  struct Slot {
    bool namedAfterRuns = false;
    bool created = false;  // its file named after its runs may exist, and is then the job's
    std::uint64_t held = 0;  // the memory its merge holds while it runs
    unsigned threads = 0;    // and the CPUs it keeps busy
    std::exception_ptr error;
  };
  // A group's merge as claimed: what a thread needs of it without the lock.
  struct Job {
    std::size_t index = 0;
    CascadeGroup group;
    std::string name;
    bool namedAfterRuns = false;
    GroupShare share;
  };
  std::string FileName(std::size_t i) const;
  std::uint64_t WholeMemory(std::size_t i) const;
  // The groups that may start on a thread now, in order.
  std::vector<std::size_t> Startable() const;
  GroupShare TurnShare(std::size_t i) const;
  // The CPUs no merge keeps busy.
  unsigned FreeThreads() const;
  // Group i merges from now on, holding share; Release gives back what it held.
  Job Claim(std::size_t i, GroupShare share);
  void Release(std::size_t i);
  // Merges the group; its failure, caught. Without the lock.
  std::exception_ptr Run(const Job& job) noexcept;
  void Finish(std::size_t i, std::exception_ptr error);
  // Starts what may start on threads; lock holds mutex_, and is let go while a thread starts.
  void Pump(std::unique_lock<std::mutex>& lock);
  void Stop() noexcept;

  TKzFileMerge& merge_;
  const std::int32_t ways_;
  const TSortSpecs& specs_;
  std::vector<std::string>& leftovers_;
  const WhileReading reading_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_.
  CascadePlan plan_;
  std::vector<Slot> slots_;
  std::size_t turn_ = 0;        // the group MergeAll's walk stands at, once the plan is fixed
  std::uint64_t held_ = 0;      // by the merges running
  unsigned heldThreads_ = 0;    // by the merges running
  unsigned running_ = 0;        // on threads of the scheduler
  unsigned merging_ = 0;        // there and on the calling thread
  unsigned mostMerging_ = 0;
  std::uint64_t mostHeld_ = 0;
  std::int64_t aheadTaken_ = 0;
  bool stop_ = false;
  bool failed_ = false;
  // Declared last, so that it waits for the threads before anything they use goes.
  TaskGroup workers_;
};
