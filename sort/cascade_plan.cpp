/*
 * Keeps the books of a merge cascade: groups of files move from state to state, and totals of held
 * memory and CPUs decide which may start and with how much. RunWritten forms full groups while
 * runs arrive, and Fix completes the list once. After that Turn answers for the walk and
 * NextBeside for other threads, while Claim, Finished and Renamed report back through Move. An
 * answer holds only until the next change, so the caller must serialize the calls and Claim a
 * group before asking for another.
 */
#include "sort/cascade_plan.h"

#include <algorithm>
#include <string>

#include "platform/errors.h"
#include "records/record_format.h"
#include "records/record_writer.h"
#include "records/run_file.h"

namespace {

// The job's bound is 1.25 budgets and this much: the room of the program beside its buffers.
constexpr std::uint64_t kBoundRoom = std::uint64_t{8} << 20;
// What the program holds beside the run, the reading's and the merges' buffers: its code, the
// C library, the input's reader, the threads' stacks (128 MiB of 20-150 byte lines, default budget,
// one CPU: 4.1 MiB of the peak resident set beside the run and its writer; lines of 1 byte: 4.2).
constexpr std::uint64_t kProgramOwn = std::uint64_t{4} << 20;

}  // namespace

CascadePlan::CascadePlan(const CascadeRules& rules) : rules_(rules) {}

// Share, Claim and FitsBesideReading all take their figure from here, so what is tested before a
// start is also what is charged for it.
std::uint64_t CascadePlan::MemoryNeeded(std::int32_t files) {
  return RunFilesMemory(static_cast<std::uint64_t>(files), kRecordBufferSize, RecordWriter::kDefaultStageSize);
}

std::uint64_t CascadePlan::ReadingRoom(std::uint64_t budget, std::uint64_t readingMemory) {
  const std::uint64_t margin = budget / 4 + kBoundRoom;
  const std::uint64_t taken = readingMemory + kProgramOwn;
  // A 64 MiB budget gives a margin of 16 + 8 = 24 MiB; 10 MiB of reading memory and the program's
  // own 4 leave 10. The test keeps the unsigned difference from wrapping.
  return margin > taken ? margin - taken : 0;
}

bool CascadePlan::RoomBesideReading(const CascadeRules& rules) {
  // Only full groups form while runs are read, so the room is measured against the full merge
  // width.
  return rules.threads >= 2 && rules.readingRoom >= MemoryNeeded(MergeWidth(rules.ways));
}

template <typename Group>
void CascadePlan::Walk(std::int64_t lastFile, Group group) const {
  std::int64_t first = rules_.firstRun;
  std::int64_t last = lastFile;
  // With ways 3 and files 0 to 6 the groups are 0 - 2 into 7, 3 - 5 into 8 and 6 - 8 into 9. Each
  // step moves last to the new target, and the loop ends when first meets it, here at 9. A single
  // file gives no group.
  for (std::int64_t next = lastFile + 1; last > first; ++next) {
    const std::int64_t groupEnd = std::min(first + rules_.ways - 1, last);
    if (!group(first, groupEnd, next)) return;
    first = groupEnd + 1;
    last = next;
  }
}

std::optional<std::size_t> CascadePlan::RunWritten(std::uint64_t bytes, std::uint64_t memory) {
  if (fixed_) ProgramError("a run written after the cascade was fixed");
  fileBytes_.push_back(bytes);
  runMemory_ = std::max(runMemory_, memory);
  const std::int64_t lastRun = rules_.firstRun + static_cast<std::int64_t>(fileBytes_.size()) - 1;
  // The cascade of the runs written so far begins with the groups of runs only; the one this run
  // completes, if any, is the next.
  const std::size_t known = groups_.size();
  std::size_t seen = 0;
  Walk(lastRun, [&](std::int64_t first, std::int64_t groupEnd, std::int64_t) {
    // A short group may still grow with later runs, and one that reaches past lastRun contains a
    // target whose number is not settled yet. Either ends the walk.
    if (groupEnd - first + 1 < rules_.ways || groupEnd > lastRun) return false;
    if (seen++ < known) return true;
    CascadeGroup& group = groups_.emplace_back();
    group.first = first;
    group.last = groupEnd;
    group.bytes = FilesBytes(first, groupEnd);
    group.state = GroupState::Ready;
    return false;
  });
  if (groups_.size() == known) return std::nullopt;
  return known;
}

std::uint64_t CascadePlan::FilesBytes(std::int64_t first, std::int64_t last) const noexcept {
  std::uint64_t bytes = 0;
  for (std::int64_t n = first; n <= last; ++n) bytes += fileBytes_[static_cast<std::size_t>(n - rules_.firstRun)];
  return bytes;
}

void CascadePlan::NameAfterRuns(std::size_t i) {
  if (fixed_ || !rules_.mergeWhileReading || groups_.at(i).state != GroupState::Ready) {
    ProgramError("a group of runs named after them where nothing merges beside the reading");
  }
  // Without this mark NextBeside passes the group over until Fix, because it has no target number
  // to be written under.
  groups_[i].namedAfterRuns = true;
}

void CascadePlan::Fix(std::int64_t lastRun) {
  if (fixed_) ProgramError("the cascade was fixed twice");
  fixed_ = true;
  // Set before the walk below, since FilesThere tells runs from targets by it.
  lastRun_ = lastRun;
  // One entry per run, so that the targets appended below land at their own file numbers; a
  // lastRun before firstRun gives none.
  fileBytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(lastRun - rules_.firstRun + 1, 0)), 0);
  std::size_t i = 0;
  Walk(lastRun, [&](std::int64_t first, std::int64_t groupEnd, std::int64_t target) {
    if (i < groups_.size()) {
      // A group formed during the reading may already be merging or done, so it keeps its entry
      // and state and only gains a target; its place must therefore match exactly.
      if (groups_[i].first != first || groups_[i].last != groupEnd) {
        ProgramError("a group of runs only is not where the cascade puts it: " + std::to_string(groups_[i].first) +
                     " - " + std::to_string(groups_[i].last));
      }
    } else {
      CascadeGroup& group = groups_.emplace_back();
      group.first = first;
      group.last = groupEnd;
      group.bytes = FilesBytes(first, groupEnd);
    }
    groups_[i].target = target;
    // A later group that takes this target finds its bytes here through FilesBytes.
    fileBytes_.push_back(groups_[i].bytes);
    if (groups_[i].state == GroupState::Waiting && FilesThere(groups_[i])) groups_[i].state = GroupState::Ready;
    ++i;
    return true;
  });
  if (i != groups_.size()) ProgramError("more groups of runs only than the cascade has");
}

std::int64_t CascadePlan::ResultFile() const noexcept {
  return groups_.empty() ? rules_.firstRun : groups_.back().target;
}

std::uint64_t CascadePlan::BytesBefore(std::size_t i) const noexcept {
  std::uint64_t bytes = 0;
  // Bytes merged again in a later group count again: seven runs of 10 bytes at ways 3 make groups
  // of 30, 30 and 70, 130 in all.
  for (std::size_t j = 0; j < i && j < groups_.size(); ++j) bytes += groups_[j].bytes;
  return bytes;
}

bool CascadePlan::FilesThere(const CascadeGroup& group) const noexcept {
  for (std::int64_t n = group.first; n <= group.last; ++n) {
    if (n <= lastRun_) continue;
    // With lastRun_ 6, file 8 is made by group 8 - 6 - 1 = 1. That group must be Numbered, as a
    // Done one still has its file under another name.
    const std::size_t maker = static_cast<std::size_t>(n - lastRun_ - 1);
    if (maker >= groups_.size() || groups_[maker].state != GroupState::Numbered) return false;
  }
  return true;
}

bool CascadePlan::MayStartBeside(std::size_t i) const noexcept {
  // On one CPU a group beside the walk's would only take turns with it. The last is the walk's.
  return rules_.threads >= 2 && i > turn_ && !IsLast(i) && groups_[i].state == GroupState::Ready;
}

std::size_t CascadePlan::StartableNow() const noexcept {
  std::size_t n = turn_ < groups_.size() && groups_[turn_].state == GroupState::Ready ? 1 : 0;
  for (std::size_t i = turn_ + 1; i < groups_.size(); ++i) n += MayStartBeside(i) ? 1 : 0;
  return n;
}

std::optional<GroupShare> CascadePlan::Share(std::size_t i, std::size_t n, bool atTurn) const noexcept {
  // This share uses up all memory and CPUs once claimed, so nothing starts beside the group until
  // it finishes.
  if (atTurn && n == 1 && merging_ == 0) return GroupShare{rules_.bufferMemory, rules_.threads};
  const std::uint64_t whole = MemoryNeeded(static_cast<std::int32_t>(groups_[i].last - groups_[i].first + 1));
  const std::uint64_t free = rules_.bufferMemory > held_ ? rules_.bufferMemory - held_ : 0;
  // n is at least 1, as the group counts itself. With 80 units free and n = 4 the part is 20; a
  // whole merge of 15 leaves 5 for key ranges.
  const std::uint64_t part = free / n;
  const unsigned freeThreads = rules_.threads > heldThreads_ ? rules_.threads - heldThreads_ : 0;
  if (!atTurn && (freeThreads == 0 || part < whole)) return std::nullopt;
  return GroupShare{part > whole ? part - whole : 0, std::max(1u, freeThreads / static_cast<unsigned>(n))};
}

bool CascadePlan::FitsBesideReading(std::size_t i) const noexcept {
  const CascadeGroup& group = groups_[i];
  if (!rules_.mergeWhileReading || group.state != GroupState::Ready || !group.namedAfterRuns) return false;
  // The reading keeps a CPU busy itself.
  const unsigned cpus = rules_.threads > 1 ? rules_.threads - 1 : 1;
  if (merging_ >= cpus) return false;
  // The run's sort entries may take more than the bytes its records count: that comes out of the
  // room first.
  const std::uint64_t overBudget = runMemory_ > rules_.bufferMemory ? runMemory_ - rules_.bufferMemory : 0;
  const std::uint64_t room = rules_.readingRoom > overBudget ? rules_.readingRoom - overBudget : 0;
  const std::uint64_t whole = MemoryNeeded(static_cast<std::int32_t>(group.last - group.first + 1));
  // held_ is compared first so that the subtraction cannot wrap.
  return held_ <= room && whole <= room - held_;
}

std::optional<CascadeStart> CascadePlan::NextBeside() const {
  if (stopped_ || failed_) return std::nullopt;
  if (!fixed_) {
    // Beside the reading: groups of runs, each whole, into its runs' name, in their order.
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      if (groups_[i].state != GroupState::Ready || !groups_[i].namedAfterRuns) continue;
      // The first candidate that does not fit ends the search, so a later group never overtakes
      // it.
      if (!FitsBesideReading(i)) return std::nullopt;
      return CascadeStart{i, GroupShare{}};
    }
    return std::nullopt;
  }
  for (std::size_t i = turn_ + 1; i < groups_.size(); ++i) {
    if (!MayStartBeside(i)) continue;
    const std::optional<GroupShare> share = Share(i, StartableNow(), false);
    if (!share) return std::nullopt;
    return CascadeStart{i, *share};
  }
  return std::nullopt;
}

TurnMove CascadePlan::Turn(std::size_t i) {
  if (!fixed_) ProgramError("the cascade's walk began before the run count was known");
  turn_ = i;
  const CascadeGroup& group = groups_.at(i);
  switch (group.state) {
    case GroupState::Numbered:
      // Stepping on at once keeps the next group for the walk, since MayStartBeside takes only
      // groups after turn_.
      turn_ = i + 1;
      return TurnMove{TurnMove::Kind::Next, {}, nullptr};
    case GroupState::Failed:
      return TurnMove{TurnMove::Kind::Raise, {}, group.error};
    case GroupState::Done:
      return TurnMove{TurnMove::Kind::Rename, {}, nullptr};
    case GroupState::Merging:
      return TurnMove{TurnMove::Kind::Wait, {}, nullptr};
    case GroupState::Ready:
      // Share returns nothing only for groups beside the walk, so the result can be dereferenced
      // here.
      return TurnMove{TurnMove::Kind::Merge, *Share(i, StartableNow(), true), nullptr};
    case GroupState::Waiting:
      break;
  }
  ProgramError("the cascade's walk reached a group whose files are not there");
}

void CascadePlan::Claim(std::size_t i, GroupShare share) {
  Move(i, GroupState::Ready, GroupState::Merging);
  CascadeGroup& group = groups_[i];
  // Kept in the group so that Finished gives back exactly what was added. The walk's own group may
  // push held_ above bufferMemory, which Share then treats as nothing free.
  group.held = MemoryNeeded(static_cast<std::int32_t>(group.last - group.first + 1)) + share.rangeMemory;
  group.threads = std::max(1u, share.threads);
  if (group.namedAfterRuns) group.runsNameUsed = true;
  held_ += group.held;
  heldThreads_ += group.threads;
  ++merging_;
  mostMerging_ = std::max(mostMerging_, merging_);
  mostHeld_ = std::max(mostHeld_, held_);
}

void CascadePlan::Finished(std::size_t i, std::exception_ptr error) {
  CascadeGroup& group = groups_.at(i);
  // A merge that ends before Fix has to land in Done or Failed, because Move refuses Numbered
  // until the plan is fixed.
  const GroupState to = error ? GroupState::Failed : group.namedAfterRuns ? GroupState::Done : GroupState::Numbered;
  Move(i, GroupState::Merging, to);
  held_ -= group.held;
  heldThreads_ -= group.threads;
  group.held = 0;
  group.threads = 0;
  --merging_;
  if (error) {
    group.error = error;
    failed_ = true;
  }
}

void CascadePlan::Renamed(std::size_t i, std::exception_ptr error) {
  Move(i, GroupState::Done, error ? GroupState::Failed : GroupState::Numbered);
  if (error) {
    groups_[i].error = error;
    failed_ = true;
  } else {
    ++aheadGroups_;
  }
}

void CascadePlan::Move(std::size_t i, GroupState from, GroupState to) {
  CascadeGroup& group = groups_.at(i);
  if (group.state != from || (to == GroupState::Numbered && !fixed_)) {
    ProgramError("a cascade group cannot go from state " + std::to_string(static_cast<int>(group.state)) + " to " +
                 std::to_string(static_cast<int>(to)));
  }
  group.state = to;
  if (to != GroupState::Numbered) return;
  // Only later groups can be waiting for this file, since a target's number is higher than those
  // of the files merged into it.
  for (std::size_t j = i + 1; j < groups_.size(); ++j) {
    if (groups_[j].state == GroupState::Waiting && FilesThere(groups_[j])) groups_[j].state = GroupState::Ready;
  }
}
