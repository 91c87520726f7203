// The cascade's plan and its scheduler against a model of the cascade: a queue of files from which
// each group takes the next ways files (or all that are left) and to whose end its merged file goes.
// Whether groups of runs are merged while later runs are written, on one thread or several, side
// by side or not, the groups, their numbers, the lines, the merged bytes and the files left are the
// model's.
#include "sort/cascade_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "sort/cascade_scheduler.h"
#include "test_support.h"

namespace {

struct ModelGroup {
  std::int64_t first;
  std::int64_t last;
  std::int64_t target;
  bool operator==(const ModelGroup&) const = default;
};

// The cascade of runs 0..runs-1 as a queue of file numbers.
std::vector<ModelGroup> ModelCascade(std::int64_t runs, std::int32_t ways) {
  std::deque<std::int64_t> queue;
  for (std::int64_t n = 0; n < runs; ++n) queue.push_back(n);
  std::vector<ModelGroup> groups;
  std::int64_t next = runs;
  while (queue.size() > 1) {
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(ways), queue.size());
    groups.push_back({queue.front(), queue[take - 1], next});
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(take));
    queue.push_back(next++);
  }
  return groups;
}

// The bytes of each file of the model's cascade: run n holds n + 1 bytes, a target its group's.
std::vector<std::uint64_t> ModelBytes(std::int64_t runs, const std::vector<ModelGroup>& groups) {
  std::vector<std::uint64_t> bytes;
  for (std::int64_t n = 0; n < runs; ++n) bytes.push_back(static_cast<std::uint64_t>(n + 1));
  for (const ModelGroup& g : groups) {
    std::uint64_t sum = 0;
    for (std::int64_t n = g.first; n <= g.last; ++n) sum += bytes[static_cast<std::size_t>(n)];
    bytes.push_back(sum);
  }
  return bytes;
}

TEST(CascadePlan, KnowsTheGroupsOfRunsWhileTheyAreWrittenAndTheRestOnceTheCountIsKnown) {
  for (std::int32_t ways = 2; ways <= 5; ++ways) {
    for (std::int64_t runs = 1; runs <= 40; ++runs) {
      SCOPED_TRACE(std::to_string(runs) + " runs, " + std::to_string(ways) + " ways");
      CascadePlan plan({.ways = ways});
      for (std::int64_t written = 1; written <= runs; ++written) {
        const std::optional<std::size_t> formed = plan.RunWritten(static_cast<std::uint64_t>(written));
        // Only the groups that the runs written so far complete, each ready, its number unknown.
        ASSERT_EQ(plan.Size(), static_cast<std::size_t>(written / ways));
        EXPECT_EQ(formed.has_value(), written % ways == 0);
        if (formed) {
          EXPECT_EQ(*formed, plan.Size() - 1);
        }
        for (std::size_t i = 0; i < plan.Size(); ++i) {
          EXPECT_EQ(plan[i].first, static_cast<std::int64_t>(i) * ways);
          EXPECT_EQ(plan[i].last, plan[i].first + ways - 1);
          EXPECT_EQ(plan[i].target, -1);
          EXPECT_EQ(plan[i].state, GroupState::Ready);
        }
      }
      EXPECT_FALSE(plan.Fixed());
      plan.Fix(runs - 1);
      const std::vector<ModelGroup> model = ModelCascade(runs, ways);
      const std::vector<std::uint64_t> bytes = ModelBytes(runs, model);
      ASSERT_EQ(plan.Size(), model.size());
      std::uint64_t before = 0;
      for (std::size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ((ModelGroup{plan[i].first, plan[i].last, plan[i].target}), model[i]) << "group " << i;
        // Ready exactly when its files are all runs.
        EXPECT_EQ(plan[i].state, model[i].last < runs ? GroupState::Ready : GroupState::Waiting) << "group " << i;
        EXPECT_EQ(plan.IsLast(i), i + 1 == model.size());
        // The figures of its line: the bytes its files hold, and those of the groups before it.
        EXPECT_EQ(plan[i].bytes, bytes[static_cast<std::size_t>(model[i].target)]) << "group " << i;
        EXPECT_EQ(plan.BytesBefore(i), before) << "group " << i;
        before += plan[i].bytes;
      }
      EXPECT_EQ(plan.AllBytes(), before);
      EXPECT_EQ(plan.ResultFile(), model.empty() ? 0 : model.back().target);
    }
  }
}

// A group whose files are all numbered is ready; one file short, it waits.
TEST(CascadePlan, AGroupIsReadyOnceEveryFileOfItHasItsNumber) {
  // Eight runs of three ways: 0-2 into 8, 3-5 into 9, 6-8 into 10 (two runs and the first
  // target: with seven runs, 6-8 would be one run and two targets), 9-10 into 11.
  CascadePlan plan({.ways = 3, .mergeWhileReading = true, .threads = 4});
  for (int n = 0; n < 8; ++n) {
    if (plan.RunWritten(1) == std::optional<std::size_t>(0)) plan.NameAfterRuns(0);
  }
  plan.Fix(7);
  ASSERT_EQ(plan.Size(), 4u);
  EXPECT_EQ(plan[2].state, GroupState::Waiting);
  plan.Claim(1, {});
  plan.Finished(1, nullptr);
  EXPECT_EQ(plan[1].state, GroupState::Numbered);
  EXPECT_EQ(plan[2].state, GroupState::Waiting) << "file 8 is not there yet";
  EXPECT_EQ(plan[3].state, GroupState::Waiting);
  plan.Claim(0, {});
  plan.Finished(0, nullptr);
  EXPECT_EQ(plan[0].state, GroupState::Done);
  EXPECT_EQ(plan[2].state, GroupState::Waiting) << "file 8 is named after its runs still";
  plan.Renamed(0, nullptr);
  EXPECT_EQ(plan[2].state, GroupState::Ready);
  EXPECT_EQ(plan[3].state, GroupState::Waiting);
  plan.Claim(2, {});
  plan.Finished(2, std::make_exception_ptr(std::runtime_error("failed")));
  EXPECT_EQ(plan[2].state, GroupState::Failed);
  EXPECT_EQ(plan[3].state, GroupState::Waiting) << "a failed group's file is never there";
}

// Schedules driven by hand, a step at a time, as the scheduler would drive them: what the plan
// hands out beside the walk and at each turn, with what share, and the states after each step.
TEST(CascadePlan, DecidesEveryScheduleStepByStep) {
  // Beside: what is handed out beside the walk, claimed as its thread starts; Refused: the same,
  // its thread not started.
  enum class Op { Run, Name, Fix, Beside, Refused, Turn, End, Fail, Renamed, RenameFails };
  using Kind = TurnMove::Kind;
  constexpr std::int64_t kAll = -1;  // the share of a group merged alone: everything
  constexpr std::int64_t kNone = -2;  // nothing handed out beside the walk
  struct Step {
    Op op;
    std::int64_t arg;  // the run's bytes, the last run or the group
    // Beside: the group handed out (or kNone); Turn: the move.
    std::int64_t group = 0;
    Kind move = Kind::Next;
    // The share, its memory in whole merges of the group (kAll: all of it), and its CPUs; checked
    // for what Beside and Turn hand out.
    std::int64_t wholes = 0;
    unsigned threads = 0;
    // The states after the step, a letter a group: Waiting, Ready, Merging, Done, Failed, Numbered.
    const char* states = "";
  };
  struct Case {
    const char* name;
    CascadeRules rules;  // bufferMemory in whole merges of ways files
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one CPU: every group at its turn, each with all of it",
       {.ways = 3, .bufferMemory = 10, .threads = 1},
       {{Op::Fix, 6, 0, Kind::Next, 0, 0, "RRW"},
        {Op::Beside, 0, kNone},
        {Op::Turn, 0, 0, Kind::Merge, kAll, 1, "MRW"},
        {Op::Beside, 0, kNone},
        {Op::End, 0, 0, Kind::Next, 0, 0, "NRW"},
        {Op::Turn, 0, 0, Kind::Next, 0, 0, "NRW"},
        {Op::Turn, 1, 0, Kind::Merge, kAll, 1, "NMW"},
        {Op::End, 1, 0, Kind::Next, 0, 0, "NNR"},
        {Op::Turn, 1, 0, Kind::Next},
        {Op::Turn, 2, 0, Kind::Merge, kAll, 1, "NNM"}}},
      {"two CPUs: what is free shared by the groups that may start, and the CPUs too",
       {.ways = 3, .bufferMemory = 8, .threads = 2},
       {{Op::Fix, 11, 0, Kind::Next, 0, 0, "RRRRWW"},
        // Four may start: the walk's and three beside it (not the last): a quarter each.
        {Op::Turn, 0, 0, Kind::Merge, 2 - 1, 1, "MRRRWW"},
        {Op::Beside, 0, 1, Kind::Next, 2 - 1, 1, "MMRRWW"},
        {Op::Beside, 0, kNone},  // no CPU is free
        {Op::End, 1, 0, Kind::Next, 0, 0, "MNRRWW"},
        {Op::Beside, 0, 2, Kind::Next, 3 - 1, 1, "MNMRWW"},
        {Op::End, 0, 0, Kind::Next, 0, 0, "NNMRWW"},
        // The walk stands at a numbered group: group 3 alone may start, with all that is free.
        {Op::Beside, 0, 3, Kind::Next, 5 - 1, 1, "NNMMWW"},
        {Op::Turn, 0, 0, Kind::Next},
        {Op::Turn, 1, 0, Kind::Next},
        {Op::Turn, 2, 0, Kind::Wait, 0, 0, "NNMMWW"},
        {Op::End, 2, 0, Kind::Next, 0, 0, "NNNMRW"},
        {Op::Turn, 2, 0, Kind::Next},
        {Op::Turn, 3, 0, Kind::Wait},
        {Op::Beside, 0, 4, Kind::Next, 3 - 1, 1, "NNNMMW"},
        {Op::End, 3, 0, Kind::Next, 0, 0, "NNNNMW"},
        {Op::Turn, 3, 0, Kind::Next},
        {Op::Turn, 4, 0, Kind::Wait},
        {Op::End, 4, 0, Kind::Next, 0, 0, "NNNNNR"},
        {Op::Turn, 4, 0, Kind::Next},
        // The last, alone: all of it.
        {Op::Turn, 5, 0, Kind::Merge, kAll, 2, "NNNNNM"}}},
      {"the walk merges where nothing is free, and nothing starts beside it",
       {.ways = 3, .bufferMemory = 0, .threads = 4},
       {{Op::Fix, 6, 0, Kind::Next, 0, 0, "RRW"},
        {Op::Turn, 0, 0, Kind::Merge, 0, 2, "MRW"},
        {Op::Beside, 0, kNone}}},
      {"a failure beside the walk is held for its turn, and stops what would start",
       {.ways = 3, .bufferMemory = 100, .threads = 4},
       {{Op::Fix, 11, 0, Kind::Next, 0, 0, "RRRRWW"},
        {Op::Turn, 0, 0, Kind::Merge, 25 - 1, 1, "MRRRWW"},
        {Op::Beside, 0, 1, Kind::Next, 25 - 1, 1, "MMRRWW"},
        {Op::Fail, 1, 0, Kind::Next, 0, 0, "MFRRWW"},
        {Op::Beside, 0, kNone},
        {Op::End, 0, 0, Kind::Next, 0, 0, "NFRRWW"},
        {Op::Turn, 0, 0, Kind::Next},
        {Op::Turn, 1, 0, Kind::Raise, 0, 0, "NFRRWW"}}},
      {"a thread that cannot start leaves its group ready for its turn",
       {.ways = 2, .bufferMemory = 100, .threads = 2},
       {{Op::Fix, 3, 0, Kind::Next, 0, 0, "RRW"},
        {Op::Turn, 0, 0, Kind::Merge, 50 - 1, 1, "MRW"},
        {Op::Refused, 0, 1, Kind::Next, 50 - 1, 1, "MRW"},
        {Op::End, 0, 0, Kind::Next, 0, 0, "NRW"},
        {Op::Turn, 0, 0, Kind::Next},
        {Op::Turn, 1, 0, Kind::Merge, kAll, 2, "NMW"}}},
      {"groups of runs beside the reading on two CPUs: one at a time, whole, then renamed at their turns",
       {.ways = 2, .mergeWhileReading = true, .bufferMemory = 100, .threads = 2},
       {{Op::Run, 1, 0, Kind::Next, 0, 0, ""},
        {Op::Beside, 0, kNone},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "R"},
        {Op::Beside, 0, kNone},  // not named after its runs: that name was taken
        {Op::Run, 1, 0, Kind::Next, 0, 0, "R"},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "RR"},
        {Op::Name, 1},
        {Op::Beside, 0, 1, Kind::Next, 0, 0, "RM"},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "RM"},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "RMR"},
        {Op::Name, 2},
        {Op::Beside, 0, kNone},  // one at a time
        {Op::End, 1, 0, Kind::Next, 0, 0, "RDR"},
        {Op::Beside, 0, 2, Kind::Next, 0, 0, "RDM"},
        // Six runs: 0-1 into 6, 2-3 into 7, 4-5 into 8, 6-7 into 9, 8-9 into 10.
        {Op::Fix, 5, 0, Kind::Next, 0, 0, "RDMWW"},
        // One may start, but one merges beside: 99 wholes free, 1 CPU.
        {Op::Turn, 0, 0, Kind::Merge, 99 - 1, 1, "MDMWW"},
        {Op::End, 0, 0, Kind::Next, 0, 0, "NDMWW"},
        {Op::Turn, 0, 0, Kind::Next},
        {Op::Turn, 1, 0, Kind::Rename, 0, 0, "NDMWW"},
        {Op::Renamed, 1, 0, Kind::Next, 0, 0, "NNMRW"},
        {Op::Turn, 1, 0, Kind::Next},
        {Op::Turn, 2, 0, Kind::Wait},
        {Op::End, 2, 0, Kind::Next, 0, 0, "NNDRW"},
        {Op::Turn, 2, 0, Kind::Rename},
        {Op::RenameFails, 2, 0, Kind::Next, 0, 0, "NNFRW"},
        {Op::Turn, 2, 0, Kind::Raise}}},
      {"groups of runs beside the reading: as many at once as the room holds, the run's excess out of it first",
       {.ways = 2, .mergeWhileReading = true, .readingRoom = 2, .bufferMemory = 100, .threads = 8},
       {{Op::Run, 1},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "R"},
        {Op::Name, 0},
        {Op::Beside, 0, 0, Kind::Next, 0, 0, "M"},
        {Op::Run, 1},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "MR"},
        {Op::Name, 1},
        {Op::Beside, 0, 1, Kind::Next, 0, 0, "MM"},
        {Op::Run, 1},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "MMR"},
        {Op::Name, 2},
        {Op::Beside, 0, kNone},  // the room holds two
        {Op::End, 0, 0, Kind::Next, 0, 0, "DMR"},
        {Op::Beside, 0, 2, Kind::Next, 0, 0, "DMM"},
        // A run whose sort entries took a whole merge's buffers over the budget.
        {Op::Run, 1, 0, Kind::Next, 1},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "DMMR"},
        {Op::Name, 3},
        {Op::End, 1, 0, Kind::Next, 0, 0, "DDMR"},
        {Op::Beside, 0, kNone},  // the room holds one now, and group 2 holds it
        {Op::End, 2, 0, Kind::Next, 0, 0, "DDDR"},
        {Op::Beside, 0, 3, Kind::Next, 0, 0, "DDDM"},
        {Op::Fail, 3, 0, Kind::Next, 0, 0, "DDDF"},
        {Op::Run, 1},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "DDDFR"},
        {Op::Name, 4},
        {Op::Beside, 0, kNone},  // nothing starts after a failure
        {Op::Fix, 9, 0, Kind::Next, 0, 0, "DDDFRWWWW"},
        {Op::Turn, 0, 0, Kind::Rename},
        {Op::Renamed, 0, 0, Kind::Next, 0, 0, "NDDFRWWWW"},
        {Op::Turn, 0, 0, Kind::Next},
        {Op::Turn, 1, 0, Kind::Rename},
        {Op::Renamed, 1, 0, Kind::Next, 0, 0, "NNDFRRWWW"},
        {Op::Turn, 1, 0, Kind::Next},
        {Op::Turn, 2, 0, Kind::Rename},
        {Op::Renamed, 2, 0, Kind::Next, 0, 0, "NNNFRRWWW"},
        {Op::Turn, 2, 0, Kind::Next},
        // The failure beside the reading, met at its turn.
        {Op::Turn, 3, 0, Kind::Raise, 0, 0, "NNNFRRWWW"}}},
      {"groups of runs beside the reading: a CPU kept for the reading",
       {.ways = 2, .mergeWhileReading = true, .bufferMemory = 100, .threads = 3},
       {{Op::Run, 1},
        {Op::Run, 1},
        {Op::Name, 0},
        {Op::Run, 1},
        {Op::Run, 1},
        {Op::Name, 1},
        {Op::Run, 1},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "RRR"},
        {Op::Name, 2},
        {Op::Beside, 0, 0, Kind::Next, 0, 0, "MRR"},
        {Op::Beside, 0, 1, Kind::Next, 0, 0, "MMR"},
        {Op::Beside, 0, kNone},
        {Op::End, 1, 0, Kind::Next, 0, 0, "MDR"},
        {Op::Beside, 0, 2, Kind::Next, 0, 0, "MDM"}}},
      {"no room beside the reading: groups of runs wait for the run count",
       {.ways = 2, .mergeWhileReading = true, .readingRoom = 0, .bufferMemory = 100, .threads = 4},
       {{Op::Run, 1},
        {Op::Run, 1, 0, Kind::Next, 0, 0, "R"},
        {Op::Name, 0},
        {Op::Beside, 0, kNone},
        {Op::Fix, 1, 0, Kind::Next, 0, 0, "R"},
        // The last group, the walk's: merged at its turn into its runs' name all the same.
        {Op::Turn, 0, 0, Kind::Merge, kAll, 4, "M"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t whole = CascadePlan::MemoryNeeded(c.rules.ways);
    CascadeRules rules = c.rules;
    rules.bufferMemory *= whole;
    if (rules.readingRoom != UINT64_MAX) rules.readingRoom *= whole;
    CascadePlan plan(rules);
    const auto share = [&](std::int64_t wholes, unsigned threads) {
      return wholes == kAll ? GroupShare{rules.bufferMemory, rules.threads}
                            : GroupShare{static_cast<std::uint64_t>(wholes) * whole, threads};
    };
    for (std::size_t s = 0; s < c.steps.size(); ++s) {
      const Step& step = c.steps[s];
      SCOPED_TRACE("step " + std::to_string(s));
      const auto group = static_cast<std::size_t>(step.arg);
      switch (step.op) {
        case Op::Run:
          // wholes: what the run's sort entries took over the budget, in whole merges.
          plan.RunWritten(static_cast<std::uint64_t>(step.arg),
                          step.wholes == 0 ? 0 : rules.bufferMemory + static_cast<std::uint64_t>(step.wholes) * whole);
          break;
        case Op::Name:
          plan.NameAfterRuns(group);
          break;
        case Op::Fix:
          plan.Fix(step.arg);
          break;
        case Op::Beside:
        case Op::Refused: {
          const std::optional<CascadeStart> start = plan.NextBeside();
          if (step.group == kNone) {
            EXPECT_FALSE(start.has_value()) << "group " << (start ? start->group : 0) << " handed out";
            break;
          }
          ASSERT_TRUE(start.has_value());
          EXPECT_EQ(start->group, static_cast<std::size_t>(step.group));
          EXPECT_EQ(start->share, share(step.wholes, step.threads));
          if (step.op == Op::Beside) plan.Claim(start->group, start->share);
          break;
        }
        case Op::Turn: {
          const TurnMove move = plan.Turn(group);
          ASSERT_EQ(move.kind, step.move);
          if (move.kind == Kind::Merge) {
            EXPECT_EQ(move.share, share(step.wholes, step.threads));
            plan.Claim(group, move.share);
          }
          EXPECT_EQ(move.kind == Kind::Raise, move.error != nullptr);
          break;
        }
        case Op::End:
        case Op::Fail:
          plan.Finished(group, step.op == Op::Fail ? std::make_exception_ptr(std::runtime_error("failed")) : nullptr);
          break;
        case Op::Renamed:
        case Op::RenameFails:
          plan.Renamed(group,
                       step.op == Op::RenameFails ? std::make_exception_ptr(std::runtime_error("failed")) : nullptr);
          break;
      }
      if (*step.states == '\0') continue;
      std::string states;
      for (std::size_t i = 0; i < plan.Size(); ++i) states += "WRMDFN"[static_cast<int>(plan[i].state)];
      EXPECT_EQ(states, step.states);
    }
    EXPECT_LE(plan.MostMemoryHeld(), rules.bufferMemory + whole) << "the buffers keep within the budget and a whole merge";
  }
}

// Whatever the budget, the records' lengths (the run's sort entries over the bytes they count),
// the reading's own buffers, the CPUs and the width, the groups the plan lets merge beside the
// reading keep the job within its bound, 1.25 budgets and 8 MiB, with the run and the reading
// beside them; on many CPUs at the default budget several merge at once, on two one at a time.
TEST(CascadePlan, GroupsBesideTheReadingKeepTheJobWithinItsBound) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    std::uint64_t budget;
    int overPercent;  // the run's memory over the budget
    std::uint64_t reading;  // what the reading holds beside the run
    unsigned threads;
    std::int32_t ways;
    unsigned leastAtOnce;  // of the groups beside the reading
    unsigned mostAtOnce;
  };
  const Case cases[] = {
      {32 * kMiB, 2, 4 * kMiB + kMiB / 2, 15, 5, 2, 14},  // lines of 20-150 bytes, all CPUs
      {32 * kMiB, 2, kMiB, 2, 5, 1, 1},                     // two CPUs: the reading keeps one
      {32 * kMiB, 18, 4 * kMiB + kMiB / 2, 15, 5, 0, 14},   // lines of 1 byte
      {32 * kMiB, 20, 4 * kMiB + kMiB / 2, 15, 2, 0, 14},   // blank lines
      {32 * kMiB, 2, 9 * kMiB, 15, 5, 0, 14},               // a stream read in pieces
      {MinMemoryLimit, 20, 2 * kMiB, 4, 2, 0, 3},
      {MinMemoryLimit, 0, 5 * kMiB, 4, 5, 0, 0},            // the reading takes the room
      {std::uint64_t{1} << 30, 2, 128 * kMiB, 15, 5, 14, 14},
      {std::uint64_t{1} << 30, 2, 128 * kMiB, 1, 5, 0, 0},  // one CPU: nothing beside the reading
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.budget / kMiB) + " MiB, " + std::to_string(c.overPercent) + " % over, " +
                 std::to_string(c.threads) + " CPUs, " + std::to_string(c.ways) + " ways");
    CascadeRules rules{.ways = c.ways, .bufferMemory = c.budget, .threads = c.threads};
    rules.readingRoom = CascadePlan::ReadingRoom(c.budget, c.reading);
    rules.mergeWhileReading = CascadePlan::RoomBesideReading(rules);
    CascadePlan plan(rules);
    const std::uint64_t run = c.budget + c.budget * static_cast<std::uint64_t>(c.overPercent) / 100;
    // No group ends: every one handed out stays, so that the most at once is what the rules allow.
    for (int n = 0; n < 100; ++n) {
      if (const std::optional<std::size_t> formed = plan.RunWritten(1, run); formed && rules.mergeWhileReading) {
        plan.NameAfterRuns(*formed);
      }
      while (const std::optional<CascadeStart> start = plan.NextBeside()) {
        EXPECT_EQ(start->share, GroupShare{}) << "merged whole";
        plan.Claim(start->group, start->share);
      }
    }
    EXPECT_LE(run + c.reading + plan.MostMemoryHeld(), c.budget + c.budget / 4 + 8 * kMiB);
    EXPECT_GE(plan.MostMergesAtOnce(), c.leastAtOnce);
    EXPECT_LE(plan.MostMergesAtOnce(), c.mostAtOnce);
  }
}

// ---- The scheduler, against the model

constexpr int kRecordsPerRun = 12;

// Run n's records, sorted by their first byte; few keys, so that ties meet across the files.
std::vector<std::string> RunRecords(std::int64_t n) {
  std::mt19937 random(static_cast<unsigned>(n) * 7919u + 3u);
  std::vector<std::string> records;
  for (int i = 0; i < kRecordsPerRun; ++i) {
    records.push_back(std::string(1, static_cast<char>('a' + random() % 3)) + std::to_string(n) + "." +
                      std::to_string(i));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
  return records;
}

// The merged records as the model's cascade makes them: ties to the lower-numbered file.
std::string ModelOutput(std::int64_t runs, const std::vector<ModelGroup>& groups) {
  std::vector<std::vector<std::string>> files;
  for (std::int64_t n = 0; n < runs; ++n) files.push_back(RunRecords(n));
  for (const ModelGroup& g : groups) {
    std::vector<std::string> merged;
    for (std::int64_t n = g.first; n <= g.last; ++n) merged.insert(merged.end(), files[n].begin(), files[n].end());
    std::stable_sort(merged.begin(), merged.end(),
                     [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
    files.push_back(std::move(merged));
  }
  std::string bytes;
  for (const std::string& r : files.back()) bytes += r + "\r\n";
  return bytes;
}

enum class WhileReading { MergeGroups, LeaveGroups };

struct Schedule {
  const char* name;
  WhileReading reading;
  unsigned threads;
  std::uint64_t bufferMemory;
  std::int64_t parallelMinimum;  // 0: every group that its share lets have key ranges has them
  bool threadsFail;              // no thread can start
};

constexpr auto kAhead = WhileReading::MergeGroups;
constexpr auto kAfter = WhileReading::LeaveGroups;
constexpr std::int64_t kNever = INT64_MAX;

const Schedule kSchedules[] = {
    {"after the reading, one CPU", kAfter, 1, DefaultMemoryLimit, kNever, false},
    {"after the reading, four CPUs", kAfter, 4, DefaultMemoryLimit, kNever, false},
    {"after the reading, four CPUs, key ranges", kAfter, 4, DefaultMemoryLimit, 0, false},
    {"after the reading, four CPUs, the smallest budget", kAfter, 4, MinMemoryLimit, 0, false},
    {"while runs are written, one CPU", kAhead, 1, DefaultMemoryLimit, kNever, false},
    {"while runs are written, four CPUs", kAhead, 4, DefaultMemoryLimit, kNever, false},
    {"while runs are written, four CPUs, key ranges", kAhead, 4, DefaultMemoryLimit, 0, false},
    {"while runs are written, no thread starts", kAhead, 4, DefaultMemoryLimit, 0, true},
};

struct Outcome {
  bool ok = false;
  std::string error;
  std::vector<std::string> lines;
  std::vector<CascadeGroup> groups;
  std::string merged;
  std::vector<std::string> left;  // the directory's files at the end
  std::int64_t aheadGroups = 0;
  unsigned mostAtOnce = 0;
  std::uint64_t mostHeld = 0;
};

Outcome MergeCascade(std::int64_t runs, std::int32_t ways, const Schedule& s) {
  ScratchDir dir;
  Outcome outcome;
  TKzFileMerge merge;
  merge.TempPath = dir.Path();
  merge.ParallelMinimum = s.parallelMinimum;
  if (s.threadsFail) ArmFaultFrom(FaultPoint::Thread, 1, EAGAIN);
  std::vector<std::string> leftovers;
  const TSortSpecs specs = {{.From = 1, .Len = 1}};
  {
    CascadeScheduler cascade(merge,
                             {.ways = ways, .mergeWhileReading = s.reading == kAhead,
                              .bufferMemory = s.bufferMemory, .threads = s.threads},
                             specs, leftovers);
    cascade.OnProgress = [&](const std::string& line) { outcome.lines.push_back(line); };
    for (std::int64_t n = 0; n < runs; ++n) {
      std::string bytes;
      for (const std::string& r : RunRecords(n)) bytes += r + "\r\n";
      WriteWholeFile(merge.TempFileName(n), bytes);
      merge.NoteCreated(n);
      // Groups of runs may be merging while the next run is written.
      cascade.RunWritten(bytes.size());
    }
    ResultPlace result;
    outcome.ok = cascade.MergeAll(dir.File("$Mirdax.tmp"), runs - 1, result);
    outcome.error = cascade.LastError();
    for (std::size_t i = 0; i < cascade.Groups(); ++i) outcome.groups.push_back(cascade.Group(i));
    outcome.aheadGroups = cascade.AheadGroups();
    outcome.mostAtOnce = cascade.MostMergesAtOnce();
    outcome.mostHeld = cascade.MostMemoryHeld();
  }
  DisarmFaults();
  EXPECT_EQ(leftovers, std::vector<std::string>{});
  if (outcome.ok) outcome.merged = ReadWholeFile(dir.File("$Mirdax.tmp"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    outcome.left.push_back(entry.path().filename().string());
  }
  std::sort(outcome.left.begin(), outcome.left.end());
  return outcome;
}

TEST(CascadeScheduler, EverySchedulePlacesTheModelsGroupsLinesAndFiles) {
  std::vector<std::int64_t> runCounts;
  for (std::int64_t n = 1; n <= 12; ++n) runCounts.push_back(n);
  for (std::int64_t n : {17, 25, 26, 35, 36}) runCounts.push_back(n);
  for (std::int32_t ways : {2, 3, 4, DefaultMergeWays}) {
    for (std::int64_t runs : runCounts) {
      const std::vector<ModelGroup> model = ModelCascade(runs, ways);
      std::vector<std::string> modelLines;
      for (const ModelGroup& g : model) {
        modelLines.push_back("Merging files " + std::to_string(g.first) + " - " + std::to_string(g.last) + " into " +
                             std::to_string(g.target));
      }
      const std::string modelOutput = ModelOutput(runs, model);
      for (const Schedule& s : kSchedules) {
        SCOPED_TRACE(std::to_string(runs) + " runs, " + std::to_string(ways) + " ways, " + s.name);
        const Outcome outcome = MergeCascade(runs, ways, s);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        EXPECT_EQ(outcome.lines, modelLines);
        ASSERT_EQ(outcome.groups.size(), model.size());
        for (std::size_t i = 0; i < model.size(); ++i) {
          const CascadeGroup& g = outcome.groups[i];
          EXPECT_EQ((ModelGroup{g.first, g.last, g.target}), model[i]) << "group " << i;
          // The last group is merged at its turn, into its number, and its file renamed into the
          // final name: numbered like every other.
          EXPECT_EQ(g.state, GroupState::Numbered) << "group " << i;
        }
        EXPECT_TRUE(outcome.merged == modelOutput) << "the merged bytes are not the model's";
        EXPECT_EQ(outcome.left, std::vector<std::string>{"$Mirdax.tmp"}) << "only the result is left";
        // Every group of runs only is named after its runs when they may be merged while runs
        // are written, whichever thread merges it, and whenever.
        EXPECT_EQ(outcome.aheadGroups, s.reading == kAhead ? runs / ways : 0);
        const bool ahead = s.reading == kAhead && !s.threadsFail;
        EXPECT_LE(outcome.mostHeld, s.bufferMemory + CascadePlan::MemoryNeeded(ways));
        if (s.threads == 1 || s.threadsFail) {
          // Beside the walk, at most the one group of runs merged while runs are written.
          EXPECT_LE(outcome.mostAtOnce, ahead ? 2u : 1u);
        }
        if (s.reading == kAfter && s.threads > 1 && s.bufferMemory == DefaultMemoryLimit && runs / ways >= 2) {
          // The walk's first group, and the next group of runs on a thread beside it.
          EXPECT_GE(outcome.mostAtOnce, 2u) << "no two groups were merged side by side";
        }
        if (s.bufferMemory < CascadePlan::MemoryNeeded(ways)) {
          EXPECT_LE(outcome.mostAtOnce, 1u) << "a group started where its buffers had no room";
        }
      }
    }
  }
}

// A failure of a group merged on a thread beside the walk is raised where the walk meets that group:
// after its line, with no line after it; of two failed groups, the one the walk meets first is
// reported. Nothing is left but what the job's cleanup removes.
TEST(CascadeScheduler, AGroupsFailureIsMetAtItsTurn) {
  // Twelve runs of three ways: 0-2 into 12, 3-5 into 13, 6-8 into 14, 9-11 into 15, 12-14 into 16,
  // 15-16 into 17. Groups 1 to 3 may start on threads beside the walk's first group, or wait for
  // their turns where no thread is free (a slow build on two CPUs): either way the walk meets the
  // first failure in its order.
  struct Case {
    const char* name;
    std::vector<std::int64_t> blocked;  // targets that cannot be created
    std::int64_t reported;
  };
  const Case cases[] = {
      {"a group beside the walk", {14}, 14},
      {"two groups beside the walk", {14, 13}, 13},
      {"the walk's own group and one beside it", {15, 12}, 12},
      {"a group of targets", {16}, 16},
  };
  constexpr std::int64_t kRuns = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TKzFileMerge merge;
    merge.TempPath = dir.Path();
    std::vector<std::string> lines;
    for (std::int64_t n = 0; n < kRuns; ++n) {
      std::string bytes;
      for (const std::string& r : RunRecords(n)) bytes += r + "\r\n";
      WriteWholeFile(merge.TempFileName(n), bytes);
    }
    for (std::int64_t target : c.blocked) std::filesystem::create_directory(merge.TempFileName(target));
    std::vector<std::string> leftovers;
    const TSortSpecs specs;
    bool ok = true;
    std::string error;
    {
      CascadeScheduler cascade(merge, {.ways = 3, .threads = 4}, specs, leftovers);
      cascade.OnProgress = [&](const std::string& line) { lines.push_back(line); };
      for (std::int64_t n = 0; n < kRuns; ++n) cascade.RunWritten(0);
      ResultPlace result;
      ok = cascade.MergeAll(dir.File("$Mirdax.tmp"), kRuns - 1, result);
      error = cascade.LastError();
      EXPECT_EQ(cascade.Group(static_cast<std::size_t>(c.reported - kRuns)).state, GroupState::Failed);
    }
    EXPECT_FALSE(ok);
    const std::string reason = "Cannot create file \"" + merge.TempFileName(c.reported) + "\": ";
    EXPECT_EQ(error.substr(0, reason.size()), reason);
    std::vector<std::string> expected;
    for (const ModelGroup& g : ModelCascade(kRuns, 3)) {
      expected.push_back("Merging files " + std::to_string(g.first) + " - " + std::to_string(g.last) + " into " +
                         std::to_string(g.target));
      if (g.target == c.reported) break;
    }
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(leftovers, std::vector<std::string>{});
    // Every file there is one of the job's numbers, below CreatedEnd, for its cleanup to remove.
    for (std::int64_t target : c.blocked) std::filesystem::remove(merge.TempFileName(target));
    for (std::int64_t n = 0; n < merge.CreatedEnd(); ++n) {
      if (FileExists(merge.TempFileName(n))) RemoveFile(merge.TempFileName(n));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  }
}

// A group of runs that fails beside the reading is held until the walk reaches it, after its line;
// nothing starts after it, and no file named after runs is left.
TEST(CascadeScheduler, AGroupFailingBesideTheReadingIsMetAtItsTurn) {
  // Twelve runs of three ways, run 4 missing: 0-2, 3-5, 6-8 and 9-11 are groups of runs, the
  // second fails to open its second file.
  constexpr std::int64_t kRuns = 12;
  ScratchDir dir;
  TKzFileMerge merge;
  merge.TempPath = dir.Path();
  std::vector<std::string> lines;
  std::vector<std::string> leftovers;
  const TSortSpecs specs;
  bool ok = true;
  std::string error;
  {
    CascadeScheduler cascade(merge, {.ways = 3, .mergeWhileReading = true, .threads = 4}, specs, leftovers);
    cascade.OnProgress = [&](const std::string& line) { lines.push_back(line); };
    for (std::int64_t n = 0; n < kRuns; ++n) {
      std::string bytes;
      for (const std::string& r : RunRecords(n)) bytes += r + "\r\n";
      if (n != 4) WriteWholeFile(merge.TempFileName(n), bytes);
      merge.NoteCreated(n);
      cascade.RunWritten(bytes.size(), bytes.size());
    }
    ResultPlace result;
    ok = cascade.MergeAll(dir.File("$Mirdax.tmp"), kRuns - 1, result);
    error = cascade.LastError();
    EXPECT_EQ(cascade.Group(1).state, GroupState::Failed);
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find(merge.TempFileName(4)), std::string::npos) << error;
  EXPECT_EQ(lines, (std::vector<std::string>{"Merging files 0 - 2 into 12", "Merging files 3 - 5 into 13"}));
  EXPECT_EQ(leftovers, std::vector<std::string>{});
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find('-'), std::string::npos) << name << " is named after runs";
  }
}

// The walk's wait for a group merging beside it is a timed one: at each tick it calls OnWait, without
// the scheduler's lock, so that the calling thread can do other work meanwhile.
namespace slowRead {
std::thread::id walker;
std::atomic<bool> slept{false};
void Hook() {
  if (std::this_thread::get_id() != walker && !slept.exchange(true)) {
    std::this_thread::sleep_for(5 * CascadeScheduler::kWaitTick);
  }
}
}  // namespace slowRead

TEST(CascadeScheduler, TheWalkWaitingForAGroupBesideItCallsOnWaitAtEachTick) {
  // Four runs of two ways: 0-1 into 4 at the walk, 2-3 into 5 beside it, whose first read is slow;
  // 4-5 into 6.
  ScratchDir dir;
  TKzFileMerge merge;
  merge.TempPath = dir.Path();
  std::vector<std::string> leftovers;
  const TSortSpecs specs;
  int waits = 0;
  bool ok = false;
  slowRead::walker = std::this_thread::get_id();
  slowRead::slept = false;
  {
    CascadeScheduler cascade(merge, {.ways = 2, .threads = 4}, specs, leftovers);
    cascade.OnWait = [&] {
      ++waits;
      EXPECT_EQ(cascade.Groups(), 3u) << "the lock is taken again";
    };
    for (std::int64_t n = 0; n < 4; ++n) {
      std::string bytes;
      for (const std::string& r : RunRecords(n)) bytes += r + "\r\n";
      WriteWholeFile(merge.TempFileName(n), bytes);
      cascade.RunWritten(bytes.size());
    }
    SetFaultHook(FaultPoint::Read, &slowRead::Hook);
    ResultPlace result;
    ok = cascade.MergeAll(dir.File("$Mirdax.tmp"), 3, result);
  }
  // The scheduler's threads are gone: none runs the hook.
  DisarmFaults();
  ASSERT_TRUE(ok);
  // Where no thread was free for the group, the walk merged it itself and never waited.
  if (slowRead::slept) {
    EXPECT_GE(waits, 2) << "the walk waited for the slow group without a tick";
  }
}

}  // namespace
