// The cascade as one list of groups, each in a named state, fixed by the run count and the width:
// groups of at most ways files in number order, each merged into a new file at the end of the
// queue (runs first..last, then the targets last + 1, last + 2, ...), until one file is left.
//
// What is known when. While the runs are read, only the first-level groups exist: the groups of
// runs only (first .. first + ways - 1, then the next ways, ...), each fixed once its last run is
// written; their targets' numbers wait for the run count. A later group's files depend on the run
// count (whether a group starts with the last runs or with targets hangs on how many runs there
// are modulo the width), so none of them can be known before it; Fix then gives the whole list,
// the first-level groups keeping their places at its head. Group j's target is file last + 1 + j,
// so the group that makes a file is found from its number alone.
//
// The plan only keeps the states; who merges a group, and where its file stands meanwhile, is the
// scheduler's (CascadeScheduler in file_merge.h). The plan is no thread's own: its owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class GroupState {
  Waiting,   // a file of it is not there yet
  Ready,     // every file of it is there, under its number
  Merging,   // its merge runs
  Done,      // merged into a file named after its runs; its number waits for the cascade's turn
  Failed,    // its merge failed; the failure waits for the cascade's turn
  Numbered,  // its file has its number: its place in the cascade
};

struct CascadeGroup {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t target = -1;  // -1 until the run count is known
  GroupState state = GroupState::Waiting;
};

class CascadePlan {
 public:
  // The runs are numbered from firstRun on.
  CascadePlan(std::int32_t ways, std::int64_t firstRun);

  // Runs firstRun .. firstRun + runs - 1 are written: the first-level groups they complete join the
  // list, ready. Only before Fix.
  void RunsWritten(std::int64_t runs);
  // The last run is lastRun: the whole list, the first-level groups known so far keeping their
  // places and states, and each group's target. Fix is called once.
  void Fix(std::int64_t lastRun);
  bool Fixed() const noexcept { return fixed_; }

  std::size_t Size() const noexcept { return groups_.size(); }
  const CascadeGroup& operator[](std::size_t i) const noexcept { return groups_[i]; }
  // Whether group i takes every file left: the last of a fixed plan.
  bool IsLast(std::size_t i) const noexcept { return fixed_ && i + 1 == groups_.size(); }
  // The file the cascade leaves: the last group's target, or the one run when there is no group.
  std::int64_t ResultFile() const noexcept;

  // Moves group i on: Ready → Merging, Merging → Done, Failed or Numbered (or back to Ready when
  // its thread could not start), Done → Numbered or Failed. Numbered makes each later group whose
  // files are all numbered now Ready.
  void Set(std::size_t i, GroupState state);

 private:
  bool FilesThere(const CascadeGroup& group) const noexcept;

  const std::int32_t ways_;
  const std::int64_t firstRun_;
  std::int64_t runsWritten_ = 0;
  std::int64_t lastRun_ = -1;  // once fixed
  bool fixed_ = false;
  std::vector<CascadeGroup> groups_;
};
