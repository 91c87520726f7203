// The cascade's decisions, in one place and nothing else: the list of groups, each in a named state,
// fixed by the run count and the width; which groups may start now and with what share of memory
// and CPUs; what the walk does at each group's turn; and what a merge's end, a failure or a rename
// does to the states. No lock, no thread, no file: the scheduler (sort/cascade_scheduler.h) runs
// what the plan hands it and tells it what happened, and the merge of one group
// (sort/file_merge.h) knows nothing of either. Every move of a state is one call below.
//
// The groups. Each takes the next ways files of the queue, or all that are left, and its merged
// file goes to the queue's end (runs first..last, then the targets last + 1, last + 2, ...), until
// one file is left (Walk, the one home of that rule). While the runs are read, only the groups of
// runs only are known, each once its last run is written; a later group's files hang on the run
// count (whether a group starts with the last runs or with targets depends on how many runs there
// are modulo the width), so Fix gives the whole list, the groups of runs keeping their places at
// its head. Group j's target is file last + 1 + j, so the group that makes a file is found from
// its number alone. A group's bytes are its files' (a run's as written, a target's its group's),
// the figures its progress line carries.
//
// Memory. Beside the reading, the job may hold 1.25 budgets and kBoundRoom: the run takes the
// budget and what its sort entries take over the bytes its records count (the largest run's so
// far), the reading what it holds beside the run (its writers' staging areas, its pieces' readers, a
// stream's block: readingMemory), the program itself kProgramOwn; the groups of runs merging beside
// the reading share the rest (ReadingRoom, less the run's part over the budget), each merged whole
// (MemoryNeeded of its files) on one CPU, as many at once as that holds and the CPUs the reading
// leaves (all but one). After the reading the runs' memory is free: the
// groups merging at once and their key ranges share bufferMemory, and the CPUs the same way. Each
// holds its whole merge's buffers and one CPU, and the share it gives its key ranges. A group
// starts beside the walk only where its part of what is free (what is free over the groups that
// may start now) holds the former and a CPU is free; the group at the walk's turn merges even where
// nothing is free (its whole merge's buffers on top), and one that merges alone gets all of
// bufferMemory and every CPU for its key ranges, as a merge of one group at a time does. So the
// buffers stay within bufferMemory and one whole merge's.
//
// Threads. With fewer than two CPUs nothing merges beside the walk after the reading. A group whose
// thread cannot start is never claimed: it stays ready, under the same name, for a thread that
// comes free or for its turn, so which thread merges a group never changes the names the job's
// files take. The last group is always the walk's own, since it may go into a stream.
//
// Failures. A group's failure is held with the group and handed to the walk where it meets the
// group, after its line, as if it had failed there; after one, nothing more starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "cmdline/sort_parser.h"
#include "sort/group_share.h"

enum class GroupState {
  Waiting,   // a file of it is not there yet
  Ready,     // every file of it is there, under its number
  Merging,   // its merge runs
  Done,      // merged into a file named after its runs; its number waits for the cascade's turn
  Failed,    // its merge or its rename failed; the failure waits for the cascade's turn
  Numbered,  // its file has its number: its place in the cascade
};

struct CascadeGroup {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t target = -1;  // -1 until the run count is known
  std::uint64_t bytes = 0;   // of its files
  GroupState state = GroupState::Waiting;
  // Merged beside the reading into a file named after its runs, since its target's number waits
  // for the run count; the walk then gives that file its number by a rename.
  bool namedAfterRuns = false;
  // Its file named after its runs may exist, and is then the job's.
  bool runsNameUsed = false;
  std::uint64_t held = 0;  // memory its merge holds while it runs
  unsigned threads = 0;    // CPUs it keeps busy meanwhile
  std::exception_ptr error;  // once Failed
};

struct CascadeRules {
  std::int32_t ways = DefaultMergeWays;  // as MergeWidth keeps it
  std::int64_t firstRun = 0;
  // Groups of runs are merged while later runs are read.
  bool mergeWhileReading = false;
  // What the groups merging beside the reading may hold together, before the run's memory over
  // bufferMemory (ReadingRoom; the largest: bounded by the CPUs alone).
  std::uint64_t readingRoom = UINT64_MAX;
  // The budget, which the run takes while the input is read; the merges' once it is read.
  std::uint64_t bufferMemory = DefaultMemoryLimit;
  unsigned threads = 1;
  // The last group writes into a stream, unless it is named after its runs.
  bool finalStream = false;
};

// A group handed to a thread beside the walk, with its share.
struct CascadeStart {
  std::size_t group = 0;
  GroupShare share;
};

// What the walk does at a group's turn.
struct TurnMove {
  enum class Kind {
    Merge,   // merge it here, with share (Claim it first)
    Wait,    // it merges elsewhere
    Rename,  // give its file, named after its runs, its number (then Renamed)
    Raise,   // its failure: error
    Next,    // it is numbered: on to the next group
  };
  Kind kind = Kind::Next;
  GroupShare share;
  std::exception_ptr error;
};

class CascadePlan {
 public:
  explicit CascadePlan(const CascadeRules& rules);

  // What the merge of a group of files files holds while it runs whole: a reader's buffer per file
  // and the writer's window and staging areas.
  static std::uint64_t MemoryNeeded(std::int32_t files);
  // The room of the groups beside the reading for a budget, where the reading holds readingMemory
  // beside its run: the bound's margin (a quarter of the budget and kBoundRoom) less that and the
  // program's own.
  static std::uint64_t ReadingRoom(std::uint64_t budget, std::uint64_t readingMemory);
  // Whether groups of runs may merge beside the reading at all: a CPU for them, and room for one.
  static bool RoomBesideReading(const CascadeRules& rules);

  // The next run is written, holding bytes, its records and their sort entries holding memory
  // while it was read: the group of runs it completes, if any, joins the list, ready. Only before
  // Fix.
  std::optional<std::size_t> RunWritten(std::uint64_t bytes, std::uint64_t memory = 0);
  // Group i, just formed by RunWritten, merges into a file named after its runs (the scheduler has
  // seen that nothing holds that name). Only where groups merge while runs are read.
  void NameAfterRuns(std::size_t i);
  // The last run is lastRun: the whole list, the groups of runs known so far keeping their places
  // and states, and each group's target and bytes. Fix is called once; runs not noted by RunWritten
  // count as empty.
  void Fix(std::int64_t lastRun);
  // Nothing starts beside the walk from now on (the job goes).
  void Stop() noexcept { stopped_ = true; }

  // The group that may start on a thread beside the walk now, with its share; none where nothing
  // may. Claim it once its thread has started.
  std::optional<CascadeStart> NextBeside() const;
  // What the walk does at group i's turn; the walk stands there from now on.
  TurnMove Turn(std::size_t i);
  // Group i merges from now on, holding share: Ready → Merging.
  void Claim(std::size_t i, GroupShare share);
  // Group i's merge ended, failed with error or not: Merging → Failed, Done or Numbered.
  void Finished(std::size_t i, std::exception_ptr error);
  // Group i's file named after its runs took its number, or did not (error): Done → Numbered or
  // Failed.
  void Renamed(std::size_t i, std::exception_ptr error);

  bool Fixed() const noexcept { return fixed_; }
  bool MergesWhileReading() const noexcept { return rules_.mergeWhileReading; }
  std::size_t Size() const noexcept { return groups_.size(); }
  const CascadeGroup& operator[](std::size_t i) const noexcept { return groups_[i]; }
  // Whether group i takes every file left: the last of a fixed plan.
  bool IsLast(std::size_t i) const noexcept { return fixed_ && i + 1 == groups_.size(); }
  // Whether group i is merged into the stream rather than a run file.
  bool IntoStream(std::size_t i) const noexcept { return rules_.finalStream && IsLast(i) && !groups_[i].namedAfterRuns; }
  // The file the cascade leaves: the last group's target, or the one run when there is no group.
  std::int64_t ResultFile() const noexcept;
  // The bytes the groups before group i merge, and all groups together.
  std::uint64_t BytesBefore(std::size_t i) const noexcept;
  std::uint64_t AllBytes() const noexcept { return BytesBefore(groups_.size()); }
  // The groups named after their runs and given their numbers.
  std::int64_t AheadGroups() const noexcept { return aheadGroups_; }
  // The most merges that ran at once, the walk's among them, and the most memory they held
  // together.
  unsigned MostMergesAtOnce() const noexcept { return mostMerging_; }
  std::uint64_t MostMemoryHeld() const noexcept { return mostHeld_; }

 private:
  // The one rule of the cascade: calls group(first, groupEnd, target) for each group of the queue
  // of files first..lastFile, in order, while it returns true.
  template <typename Group>
  void Walk(std::int64_t lastFile, Group group) const;
  bool FilesThere(const CascadeGroup& group) const noexcept;
  // The bytes of files first..last, all of them runs noted or targets of groups before.
  std::uint64_t FilesBytes(std::int64_t first, std::int64_t last) const noexcept;
  // The groups that may start now: the walk's own when it is ready, and the ready ones after it
  // that may merge beside the walk.
  std::size_t StartableNow() const noexcept;
  bool MayStartBeside(std::size_t i) const noexcept;
  // Group i's part of what is free, shared with n groups that may start now (itself among them);
  // none where a group beside the walk would not fit.
  std::optional<GroupShare> Share(std::size_t i, std::size_t n, bool atTurn) const noexcept;
  // Whether group i, of runs only, may start beside the reading now: merged whole, on a CPU the
  // reading leaves, where what the groups merging beside it hold leaves room for its buffers.
  bool FitsBesideReading(std::size_t i) const noexcept;
  void Move(std::size_t i, GroupState from, GroupState to);

  const CascadeRules rules_;
  std::vector<std::uint64_t> fileBytes_;  // by file number less firstRun
  std::uint64_t runMemory_ = 0;           // the most a run held while it was read
  std::int64_t lastRun_ = -1;             // once fixed
  bool fixed_ = false;
  std::vector<CascadeGroup> groups_;
  std::size_t turn_ = 0;  // the group the walk stands at
  bool failed_ = false;
  bool stopped_ = false;
  std::uint64_t held_ = 0;  // by the merges running
  unsigned heldThreads_ = 0;
  unsigned merging_ = 0;
  unsigned mostMerging_ = 0;
  std::uint64_t mostHeld_ = 0;
  std::int64_t aheadGroups_ = 0;
};
