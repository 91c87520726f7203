// The one scheduler of the cascade's merges, shared by the reading and the walk: it keeps the plan
// (sort/cascade_plan.h, which decides what starts, when, and with what share), runs each group it
// hands out by the merge of one group (TKzFileMerge::MergeGroup) on a thread of the job's pool,
// and tells the plan how each ended. It decides nothing of its own.
//
// MergeAll is the job's one face of the cascade: it fixes the plan and walks it in order. Each
// group's line is printed where the walk reaches it, and there the plan says what the walk does: a
// group merged into its runs' name gets its number by a rename, a group still merging elsewhere is
// waited for (in ticks of kWaitTick, OnWait called at each, so that the calling thread can do
// other work meanwhile), a group not begun is merged on the calling thread, and a failure held for
// the group is raised there. The last group may go into a stream, the result's place says so.
//
// Every failed file operation of the cascade (open, create, read, write, close, delete, rename)
// becomes false from MergeAll, with "the step and the file" in LastError; every other error (a key
// error, out of memory, an interrupt, a failure of the stream itself) passes to its caller.
//
// The object waits for its threads when it goes, and removes every file named after runs that is
// still there (a group the walk did not reach, one that failed, one whose rename failed); the names
// of those it cannot remove go to leftovers, for the job to try again. A group whose runs' name is
// taken already, by anything, is never merged into it: it is merged as an ordinary group once the
// run count is known, and what holds the name is left alone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/task_group.h"
#include "sort/cascade_plan.h"
#include "sort/file_merge.h"
#include "sort/keys.h"
#include "sort/progress_event.h"
#include "sort/result_place.h"

class CascadeScheduler {
 public:
  enum class WhileReading { MergeGroups, LeaveGroups };
  // How long the walk waits for a group merging elsewhere before it calls OnWait: short enough for
  // a line redrawn at it to look alive.
  static constexpr std::chrono::milliseconds kWaitTick{100};

  // One line per group, "Merging files <first> - <last> into <target>", with the bytes of the
  // groups before it and of all.
  TProgressEvent OnProgress;
  // Called on the walk's thread, without the lock, at each tick of a wait, and about as often while
  // the walk merges a group itself.
  std::function<void()> OnWait;

  // merge gives the names, the record length and the temporary directory; it, specs and leftovers
  // must outlive this. rules.ways is kept to MergeWidth. Where finalStream is not empty, the last
  // group writes into that stream unless it is named after its runs.
  CascadeScheduler(TKzFileMerge& merge, CascadeRules rules, const TSortSpecs& specs, std::vector<std::string>& leftovers,
                   std::string finalStream = {});
  ~CascadeScheduler();
  CascadeScheduler(const CascadeScheduler&) = delete;
  CascadeScheduler& operator=(const CascadeScheduler&) = delete;

  // The next run is written, holding bytes, and memory while it was read (CascadePlan::RunWritten):
  // a group of runs it completes may be merged.
  void RunWritten(std::uint64_t bytes, std::uint64_t memory = 0);
  // Merges runs first..lastRun into one file named finalName, or into the stream; result says
  // which once it is there. False when a step failed or the final name is taken; LastError then
  // says why. Called once.
  bool MergeAll(const std::string& finalName, std::int64_t lastRun, ResultPlace& result);
  const std::string& LastError() const noexcept { return lastError_; }

  // What the plan knows (tests, and the job's figures).
  std::size_t Groups();
  CascadeGroup Group(std::size_t i);
  std::int64_t AheadGroups();
  unsigned MostMergesAtOnce();
  std::uint64_t MostMemoryHeld();
  // The bytes every merge of the cascade has written so far, from any thread; it ends at the
  // groups' bytes, all of them.
  std::uint64_t MergedBytes() const noexcept { return written_.load(std::memory_order_relaxed); }

 private:
  // A group's merge as handed out: what a thread needs of it without the lock.
  struct Job {
    std::size_t index = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t target = -1;
    std::string name;
    TKzFileMerge::GroupTarget into = TKzFileMerge::GroupTarget::RunFile;
    bool namedAfterRuns = false;
    GroupShare share;
  };
  Job JobOf(std::size_t i, GroupShare share) const;
  // Merges the group; its failure, caught. Without the lock.
  std::exception_ptr Run(const Job& job) noexcept;
  // Starts on threads what the plan hands out; lock holds mutex_ throughout.
  void Pump(std::unique_lock<std::mutex>& lock);
  void RunBeside(const Job& job) noexcept;
  // Group i's turn: does what the plan says until the group is numbered; raises its failure.
  void Take(std::size_t i);
  void Stop() noexcept;

  TKzFileMerge& merge_;
  const TSortSpecs& specs_;
  std::vector<std::string>& leftovers_;
  const std::string finalStream_;
  std::string lastError_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a merge ended
  CascadePlan plan_;                 // guarded by mutex_
  std::atomic<std::uint64_t> written_{0};
  // Declared last, so that it waits for the threads before anything they use goes.
  TaskGroup workers_;
};
