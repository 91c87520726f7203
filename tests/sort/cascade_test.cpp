// The cascade's plan and its scheduler against a model of the cascade: a queue of files from which
// each group takes the next ways files (or all that are left) and to whose end its merged file goes.
// Whether groups of runs are merged while later runs are written, on one thread or several, side
// by side or not, the groups, their numbers, the lines, the merged bytes and the files left are the
// model's.
#include "sort/cascade_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "sort/file_merge.h"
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

TEST(CascadePlan, KnowsTheGroupsOfRunsWhileTheyAreWrittenAndTheRestOnceTheCountIsKnown) {
  for (std::int32_t ways = 2; ways <= 5; ++ways) {
    for (std::int64_t runs = 1; runs <= 40; ++runs) {
      SCOPED_TRACE(std::to_string(runs) + " runs, " + std::to_string(ways) + " ways");
      CascadePlan plan(ways, 0);
      for (std::int64_t written = 1; written <= runs; ++written) {
        plan.RunsWritten(written);
        // Only the groups that the runs written so far complete, each ready, its number unknown.
        ASSERT_EQ(plan.Size(), static_cast<std::size_t>(written / ways));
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
      ASSERT_EQ(plan.Size(), model.size());
      for (std::size_t i = 0; i < model.size(); ++i) {
        EXPECT_EQ((ModelGroup{plan[i].first, plan[i].last, plan[i].target}), model[i]) << "group " << i;
        // Ready exactly when its files are all runs.
        EXPECT_EQ(plan[i].state, model[i].last < runs ? GroupState::Ready : GroupState::Waiting) << "group " << i;
        EXPECT_EQ(plan.IsLast(i), i + 1 == model.size());
      }
      EXPECT_EQ(plan.ResultFile(), model.empty() ? 0 : model.back().target);
    }
  }
}

// A group whose files are all numbered is ready; one file short, it waits.
TEST(CascadePlan, AGroupIsReadyOnceEveryFileOfItHasItsNumber) {
  // Eight runs of three ways: 0-2 into 8, 3-5 into 9, 6-8 into 10 (two runs and the first
  // target: with seven runs, 6-8 would be one run and two targets), 9-10 into 11.
  CascadePlan plan(3, 0);
  plan.RunsWritten(8);
  plan.Fix(7);
  ASSERT_EQ(plan.Size(), 4u);
  EXPECT_EQ(plan[2].state, GroupState::Waiting);
  plan.Set(1, GroupState::Merging);
  plan.Set(1, GroupState::Numbered);
  EXPECT_EQ(plan[2].state, GroupState::Waiting) << "file 8 is not there yet";
  EXPECT_EQ(plan[3].state, GroupState::Waiting);
  plan.Set(0, GroupState::Merging);
  plan.Set(0, GroupState::Done);
  EXPECT_EQ(plan[2].state, GroupState::Waiting) << "file 8 is named after its runs still";
  plan.Set(0, GroupState::Numbered);
  EXPECT_EQ(plan[2].state, GroupState::Ready);
  EXPECT_EQ(plan[3].state, GroupState::Waiting);
  plan.Set(2, GroupState::Merging);
  plan.Set(2, GroupState::Failed);
  EXPECT_EQ(plan[3].state, GroupState::Waiting) << "a failed group's file is never there";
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

struct Schedule {
  const char* name;
  CascadeScheduler::WhileReading reading;
  unsigned threads;
  std::uint64_t bufferMemory;
  std::int64_t parallelMinimum;  // 0: every group that its share lets have key ranges has them
  bool threadsFail;              // no thread can start
};

constexpr auto kAhead = CascadeScheduler::WhileReading::MergeGroups;
constexpr auto kAfter = CascadeScheduler::WhileReading::LeaveGroups;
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
  merge.Threads = s.threads;
  merge.BufferMemory = s.bufferMemory;
  merge.ParallelMinimum = s.parallelMinimum;
  merge.OnProgress = [&](const std::string& line) { outcome.lines.push_back(line); };
  if (s.threadsFail) ArmFaultFrom(FaultPoint::Thread, 1, EAGAIN);
  std::vector<std::string> leftovers;
  const TSortSpecs specs = {{.From = 1, .Len = 1}};
  {
    CascadeScheduler cascade(merge, ways, 0, specs, leftovers, s.reading);
    for (std::int64_t n = 0; n < runs; ++n) {
      std::string bytes;
      for (const std::string& r : RunRecords(n)) bytes += r + "\r\n";
      WriteWholeFile(merge.TempFileName(n), bytes);
      merge.NoteCreated(n);
      // Groups of runs may be merging while the next run is written.
      cascade.RunsWritten(n + 1);
    }
    ResultPlace result;
    outcome.ok = merge.MergeAll(dir.File("$Mirdax.tmp"), ways, 0, runs - 1, specs, result, &cascade);
    outcome.error = merge.LastError();
    for (std::size_t i = 0; i < cascade.Groups(); ++i) outcome.groups.push_back(cascade.Group(i));
    outcome.aheadGroups = merge.AheadGroups();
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
        EXPECT_LE(outcome.mostHeld, s.bufferMemory + CascadeScheduler::MemoryNeeded(ways));
        if (s.threads == 1 || s.threadsFail) {
          // Beside the walk, at most the one group of runs merged while runs are written.
          EXPECT_LE(outcome.mostAtOnce, ahead ? 2u : 1u);
        }
        if (s.reading == kAfter && s.threads > 1 && s.bufferMemory == DefaultMemoryLimit && runs / ways >= 2) {
          // The walk's first group, and the next group of runs on a thread beside it.
          EXPECT_GE(outcome.mostAtOnce, 2u) << "no two groups were merged side by side";
        }
        if (s.bufferMemory < CascadeScheduler::MemoryNeeded(ways)) {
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
    merge.Threads = 4;
    std::vector<std::string> lines;
    merge.OnProgress = [&](const std::string& line) { lines.push_back(line); };
    for (std::int64_t n = 0; n < kRuns; ++n) {
      std::string bytes;
      for (const std::string& r : RunRecords(n)) bytes += r + "\r\n";
      WriteWholeFile(merge.TempFileName(n), bytes);
    }
    for (std::int64_t target : c.blocked) std::filesystem::create_directory(merge.TempFileName(target));
    std::vector<std::string> leftovers;
    const TSortSpecs specs;
    bool ok = true;
    {
      CascadeScheduler cascade(merge, 3, 0, specs, leftovers, kAfter);
      cascade.RunsWritten(kRuns);
      ResultPlace result;
      ok = merge.MergeAll(dir.File("$Mirdax.tmp"), 3, 0, kRuns - 1, specs, result, &cascade);
      EXPECT_EQ(cascade.Group(static_cast<std::size_t>(c.reported - kRuns)).state, GroupState::Failed);
    }
    EXPECT_FALSE(ok);
    const std::string reason = "Cannot create file \"" + merge.TempFileName(c.reported) + "\": ";
    EXPECT_EQ(merge.LastError().substr(0, reason.size()), reason);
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

}  // namespace
