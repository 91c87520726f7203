// Groups of run files merged while later runs are read give the job exactly what merging them
// after the reading gives: the same output and duplicate file, the same progress lines in the same
// order, and no file of their own left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

std::string Records(int count) {
  std::mt19937 random(7);
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    std::string record(4 + random() % 40, ' ');
    for (char& c : record) c = static_cast<char>('a' + random() % 6);  // many equal keys
    bytes += record + "\r\n";
  }
  return bytes;
}

struct Result {
  std::string output;
  std::string dups;
  std::vector<std::string> progress;
  std::int64_t aheadGroups = 0;
  std::vector<std::string> left;  // in the temporary directory, but the lock file
};

Result Sort(const std::string& input, const std::string& options, TKzFileSorter::MergeStart merging, unsigned threads,
            std::size_t runSlices = 0) {
  ScratchDir dir;
  WriteWholeFile(dir.File("in.txt"), input);
  std::filesystem::create_directory(dir.File("tmp"));
  TKzFileSorter sorter;
  sorter.Merging = merging;
  sorter.Threads = threads;
  sorter.RunSliceCount = runSlices;
  Result result;
  sorter.OnProgress = [&](const std::string& line) {
    if (!line.starts_with("Elapsed")) result.progress.push_back(line);
  };
  const bool dropping = options.find("/D") != std::string::npos;
  std::string commandLine = options;
  if (dropping) commandLine.append("=").append(dir.File("dup.txt"));
  commandLine.append(" /T=").append(dir.File("tmp")).append(1, PathDelimiter);
  commandLine.append(" ").append(dir.File("in.txt")).append(" ").append(dir.File("out.txt"));
  sorter.Execute(commandLine);
  result.output = ReadWholeFile(dir.File("out.txt"));
  if (dropping) result.dups = ReadWholeFile(dir.File("dup.txt"));
  result.aheadGroups = sorter.AheadGroups();
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("tmp"))) {
    const std::string name = entry.path().filename().string();
    if (name != "$Mirdax.lck") result.left.push_back(name);
  }
  return result;
}

TEST(MergeAhead, GivesWhatMergingAfterTheReadingGives) {
  struct Case {
    const char* options;
    int ways;
    unsigned threads;
  };
  const Case cases[] = {
      {"/M=1024 /W=2", 2, 4},
      {"/M=1024 /W=3", 3, 4},
      {"/M=1024 /W=5", 5, 4},
      {"/M=1024 /W=4 /S=2,3", 4, 1},  // one CPU, and keys of a field
      {"/M=1024 /W=2 /D", 2, 4},      // through the duplicate pass
      {"/M=1024 /W=3 /H=2", 3, 4},    // through the header pass
  };
  // At a budget of 1 MiB, nine or ten runs.
  const std::string input = Records(290000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Result after = Sort(input, c.options, TKzFileSorter::MergeStart::AfterReading, c.threads);
    const Result ahead = Sort(input, c.options, TKzFileSorter::MergeStart::Ahead, c.threads);
    const auto runs = std::count_if(after.progress.begin(), after.progress.end(),
                                    [](const std::string& line) { return line.starts_with("Sorting/Writing"); });
    ASSERT_GE(runs, 9);
    EXPECT_EQ(after.aheadGroups, 0);
    // Every group of run files only: the runs' first ways, the next ways, and so on.
    EXPECT_EQ(ahead.aheadGroups, runs / c.ways);
    EXPECT_TRUE(ahead.output == after.output);
    EXPECT_TRUE(ahead.dups == after.dups);
    EXPECT_EQ(ahead.progress, after.progress);
    EXPECT_EQ(ahead.left, std::vector<std::string>{});
    EXPECT_EQ(after.left, std::vector<std::string>{});
  }
}

// Records of three letters out of four, so that equal keys meet across runs: each costs 13 bytes of
// the budget, so that at 1 MiB a run holds 80,660 of them.
std::string ShortRecords(int count) {
  std::mt19937 random(11);
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) bytes += static_cast<char>('a' + random() % 4);
    bytes += "\r\n";
  }
  return bytes;
}

// Every run count of a small table and every width: merging the groups of runs while later runs
// are read gives the lines, the output and the files left (none) of merging after the reading, and
// merges every group of runs only that way; on one CPU as on several.
TEST(MergeAhead, EveryRunCountAndWidthGivesWhatMergingAfterTheReadingGives) {
  constexpr int kPerRun = 80660;
  for (const int runs : {1, 2, 3, 5, 7}) {
    const std::string input = ShortRecords((runs - 1) * kPerRun + 500);
    for (const char* width : {"/W=2", "/W=3", ""}) {
      const int ways = *width == '\0' ? DefaultMergeWays : width[3] - '0';
      for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(runs) + " runs, " + (*width != '\0' ? width : "default width") + ", " +
                     std::to_string(threads) + " CPU(s)");
        const std::string options = std::string("/M=1024 ") + width;
        const Result after = Sort(input, options, TKzFileSorter::MergeStart::AfterReading, threads);
        const Result ahead = Sort(input, options, TKzFileSorter::MergeStart::Ahead, threads);
        ASSERT_EQ(std::count_if(after.progress.begin(), after.progress.end(),
                                [](const std::string& line) { return line.starts_with("Sorting/Writing"); }),
                  runs);
        EXPECT_EQ(after.aheadGroups, 0);
        EXPECT_EQ(ahead.aheadGroups, runs / ways);
        EXPECT_EQ(ahead.progress, after.progress);
        EXPECT_TRUE(ahead.output == after.output);
        EXPECT_EQ(after.output.size(), input.size());
        EXPECT_EQ(ahead.left, std::vector<std::string>{});
        EXPECT_EQ(after.left, std::vector<std::string>{});
      }
    }
  }
}

// The job decides for itself only where it has a CPU beside the reading and the budget's margin,
// less what the reading holds beside the run, holds the buffers of a merge ahead.
TEST(MergeAhead, OnlyWhereTheMarginHoldsAMergeAhead) {
  struct Case {
    const char* name;
    const char* options;
    unsigned threads;
    std::size_t runSlices;  // 0: as the job decides
    bool ahead;
  };
  const Case cases[] = {
      {"4 MiB, four CPUs", "/M=4096 /W=2", 4, 0, true},
      {"4 MiB, one CPU", "/M=4096 /W=2", 1, 0, false},
      // Eight stretches' staging areas take the smallest budget's margin.
      {"the smallest budget, its run written in eight stretches", "/M=1024 /W=2", 4, 8, false},
  };
  // Two or three runs at 4 MiB.
  const std::string input = ShortRecords(700000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result decided = Sort(input, c.options, TKzFileSorter::MergeStart::Decided, c.threads, c.runSlices);
    EXPECT_EQ(decided.aheadGroups > 0, c.ahead);
  }
}

}  // namespace
