/*
 * Builds the list of merge groups in two stages and moves each group through its states.
 * RunsWritten appends groups as soon as their runs are complete; Fix then recomputes the whole
 * sequence from the first run, checks the groups already listed against it and adds the rest with
 * their targets. From then on Set drives the plan: numbering one group's file can make later
 * groups Ready, as FilesThere judges.
 */
#include "sort/cascade_plan.h"

#include <algorithm>
#include <string>

#include "platform/errors.h"

CascadePlan::CascadePlan(std::int32_t ways, std::int64_t firstRun) : ways_(ways), firstRun_(firstRun) {}

void CascadePlan::RunsWritten(std::int64_t runs) {
  if (fixed_) ProgramError("runs written after the cascade was fixed");
  // The count is a running total, so a smaller or repeated one adds no group.
  runsWritten_ = std::max(runsWritten_, runs);
  // With ways 3 and 7 runs, 3 and 6 fit but 9 does not: two groups, and run 7 waits for Fix.
  while (static_cast<std::int64_t>(groups_.size() + 1) * ways_ <= runsWritten_) {
    CascadeGroup& group = groups_.emplace_back();
    group.first = firstRun_ + static_cast<std::int64_t>(groups_.size() - 1) * ways_;
    group.last = group.first + ways_ - 1;
    group.state = GroupState::Ready;
  }
}

void CascadePlan::Fix(std::int64_t lastRun) {
  if (fixed_) ProgramError("the cascade was fixed twice");
  fixed_ = true;
  lastRun_ = lastRun;
  // The cascade's one definition: each group takes the next ways files, or all that are left.
  std::size_t i = 0;
  std::int64_t first = firstRun_;
  std::int64_t last = lastRun;
  // Each target joins the queue's end as last. Runs 1..7 with ways 3 give 1-3 into 8, 4-6 into 9,
  // 7-9 into 10; then first and last are both 10 and the loop ends.
  for (std::int64_t next = lastRun + 1; last > first; ++next, ++i) {
    const std::int64_t groupEnd = std::min(first + ways_ - 1, last);
    if (i < groups_.size()) {
      if (groups_[i].first != first || groups_[i].last != groupEnd) {
        ProgramError("a group of runs only is not where the cascade puts it: " + std::to_string(groups_[i].first) +
                     " - " + std::to_string(groups_[i].last));
      }
    } else {
      CascadeGroup& group = groups_.emplace_back();
      group.first = first;
      group.last = groupEnd;
    }
    groups_[i].target = next;
    // Groups listed earlier may already be Merging or Done, and keep that state.
    if (groups_[i].state == GroupState::Waiting && FilesThere(groups_[i])) groups_[i].state = GroupState::Ready;
    first = groupEnd + 1;
    last = next;
  }
  if (i != groups_.size()) ProgramError("more groups of runs only than the cascade has");
}

std::int64_t CascadePlan::ResultFile() const noexcept {
  return groups_.empty() ? firstRun_ : groups_.back().target;
}

bool CascadePlan::FilesThere(const CascadeGroup& group) const noexcept {
  for (std::int64_t n = group.first; n <= group.last; ++n) {
    // Once fixed, every number up to lastRun_ counts as written, whether or not RunsWritten
    // reported it.
    if (n - firstRun_ < runsWritten_ || (fixed_ && n <= lastRun_)) continue;
    if (!fixed_) return false;
    // With lastRun_ 7, file 9 comes from group 9 - 7 - 1 = 1.
    const std::size_t maker = static_cast<std::size_t>(n - lastRun_ - 1);
    if (maker >= groups_.size() || groups_[maker].state != GroupState::Numbered) return false;
  }
  return true;
}

void CascadePlan::Set(std::size_t i, GroupState state) {
  CascadeGroup& group = groups_.at(i);
  const GroupState from = group.state;
  const bool allowed = (from == GroupState::Ready && state == GroupState::Merging) ||
                       (from == GroupState::Merging && state != GroupState::Waiting && state != GroupState::Merging) ||
                       (from == GroupState::Done && (state == GroupState::Numbered || state == GroupState::Failed));
  // Before Fix a group's target is still -1, so there is no number to give.
  if (!allowed || (state == GroupState::Numbered && !fixed_)) {
    ProgramError("a cascade group cannot go from state " + std::to_string(static_cast<int>(from)) + " to " +
                 std::to_string(static_cast<int>(state)));
  }
  group.state = state;
  if (state != GroupState::Numbered) return;
  // A target is only ever an input of a later group, so earlier ones need no look.
  for (std::size_t j = i + 1; j < groups_.size(); ++j) {
    if (groups_[j].state == GroupState::Waiting && FilesThere(groups_[j])) groups_[j].state = GroupState::Ready;
  }
}
