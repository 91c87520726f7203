/*
 * Writes small sorted run files into scratch directories, has the cascade merge them, and compares
 * the merged bytes, progress lines, range-group count or error text with what is expected. The run
 * files must exist under the merge's own numbered names before the cascade starts, since it is
 * told how many runs there are and gets no records. Tests of merged output go through a helper
 * that sorts and writes the runs, while the failed-step tests write them as raw bytes and start
 * the cascade directly. ParallelMinimum selects the path: where both are tried, merging by key
 * ranges has to be indistinguishable from merging whole.
 */
#include "sort/file_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "platform/task_group.h"
#include "records/text_file.h"
#include "sort/cascade_scheduler.h"
#include "sort/quicksort.h"
#include "test_support.h"

namespace {

// Values for ParallelMinimum: with 0 the tests expect a group to go by key ranges if it can be
// planned so, with INT64_MAX they expect RangeGroups() to stay 0.
constexpr std::int64_t kAlwaysParallel = 0;
constexpr std::int64_t kNeverParallel = INT64_MAX;

// The cascade of runs 0..runs-1 after the reading, on every CPU, as a job that merges nothing
// ahead runs it; false with the reason in error.
bool MergeAll(TKzFileMerge& merge, const std::string& finalName, int ways, std::int64_t runs, const TSortSpecs& specs,
              ResultPlace& result, std::string& error, TProgressEvent progress = {}) {
  // Declared ahead of the cascade that is given it, so it is destroyed after it. Its contents are
  // not looked at here.
  std::vector<std::string> leftovers;
  CascadeScheduler cascade(merge, {.ways = ways, .threads = HardwareThreads()}, specs, leftovers);
  cascade.OnProgress = std::move(progress);
  for (std::int64_t n = 0; n < runs; ++n) cascade.RunWritten(0);
  // The second argument is the number of the last run, not the count: seven runs pass 6, and
  // merged files are then numbered from 7.
  const bool ok = cascade.MergeAll(finalName, runs - 1, result);
  error = cascade.LastError();
  return ok;
}

// Writes runs sorted run files of random records into dir and returns the merge's progress lines
// and the merged file.
struct MergeOutcome {
  // Stays false when the merge raises as well as when it reports failure, because it is assigned
  // from the return value.
  bool ok = false;
  std::vector<std::string> progress;
  std::string merged;
  std::int64_t rangeGroups = 0;  // groups merged by key ranges, also when the merge raised
};

// Key ranges on any machine, one CPU too.
constexpr unsigned kRanges = 4;

// The runs come out unsorted; Merge sorts them. A fixed seed gives the same records on each call,
// so two merges can be compared. A recordLength of 0 means lines of varying length, 8 to 67 bytes.
std::vector<std::vector<std::string>> RandomRuns(int runs, int records, std::int32_t recordLength, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<std::string>> out(runs);
  for (auto& run : out) {
    for (int i = 0; i < records; ++i) {
      // Few distinct keys in the first byte, so that many equal keys meet across the files.
      std::string r(recordLength > 0 ? recordLength : 8 + random() % 60, 'x');
      r[0] = static_cast<char>('a' + random() % 3);
      // Bytes run from '0' to 'W' ('0' + 39), so no record contains a CR or LF that would split it
      // in a line file.
      for (std::size_t k = 1; k < r.size(); ++k) r[k] = static_cast<char>('0' + random() % 40);
      run.push_back(r);
    }
  }
  return out;
}

// Fills an outcome owned by the caller instead of returning one, so that rangeGroups can still be
// read after the merge has raised.
void Merge(const ScratchDir& dir, const std::vector<std::vector<std::string>>& runs, std::int32_t recordLength,
           const TSortSpecs& specs, int ways, std::int64_t parallelMinimum, MergeOutcome& outcome) {
  TKzFileMerge merge;
  merge.TempPath = dir.Path();
  merge.SetRecordLength(recordLength);
  merge.ParallelMinimum = parallelMinimum;
  merge.RangeCount = kRanges;
  for (std::size_t n = 0; n < runs.size(); ++n) {
    RunBuffer list;
    for (const std::string& r : runs[n]) list.Add(r);
    // The runs must be in the order of the same specs the merge uses. The count is made signed
    // before 1 is subtracted, so an empty run gives an upper bound of -1 and not a huge unsigned
    // value.
    QuickSort(list, 0, static_cast<std::int64_t>(list.Count()) - 1, specs);
    TKzTextFile file;
    file.Prepare(merge.TempFileName(static_cast<std::int64_t>(n)), recordLength, 32768);
    file.OpenWrite();
    for (std::size_t i = 0; i < list.Count(); ++i) file.WriteRecord(list[i]);
    file.Close();
  }
  const std::string finalName = dir.File("$Mirdax.tmp");
  try {
    ResultPlace result;
    std::string error;
    outcome.ok = MergeAll(merge, finalName, ways, static_cast<std::int64_t>(runs.size()), specs, result, error,
                          [&](const std::string& text) { outcome.progress.push_back(text); });
    if (outcome.ok) {
      EXPECT_EQ(result.kind, ResultPlace::Kind::FinalName);
      EXPECT_EQ(result.path, finalName);
    }
  } catch (...) {
    // The merge object is gone once the exception leaves this function, so its count is saved
    // before rethrowing.
    outcome.rangeGroups = merge.RangeGroups();
    throw;
  }
  outcome.rangeGroups = merge.RangeGroups();
  if (outcome.ok) {
    outcome.merged = ReadWholeFile(finalName);
    RemoveFile(finalName);
  }
}

// For merges expected not to raise: an exception leaves through here and the local outcome is lost
// with it.
MergeOutcome Merge(const ScratchDir& dir, const std::vector<std::vector<std::string>>& runs, std::int32_t recordLength,
                   const TSortSpecs& specs, int ways, std::int64_t parallelMinimum) {
  MergeOutcome outcome;
  Merge(dir, runs, recordLength, specs, ways, parallelMinimum, outcome);
  return outcome;
}

TEST(FileMerge, KeyRangesOnThreadsWriteWhatOneThreadWrites) {
  struct Case {
    const char* name;
    std::int32_t recordLength;
    TSortSpecs specs;
    int runs;
    int ways;
  };
  // Every case has more runs than ways, so one group cannot take all the files and merged files
  // become inputs again.
  const Case cases[] = {
      {"whole lines", 0, {}, 7, 3},
      {"first byte only: equal keys everywhere", 0, {{.From = 1, .Len = 1}}, 6, 5},
      {"descending numbers", 0, {{.From = 2, .Len = 5, .Ascending = false, .Numeric = true}}, 4, 2},
      {"fixed-length records", 12, {{.From = 1, .Len = 2}}, 5, 4},
  };
  for (const Case& c : cases) {
    const auto runs = RandomRuns(c.runs, 3000, c.recordLength, 99);
    // Both merges use the same file names, so each needs a directory of its own.
    ScratchDir one;
    ScratchDir many;
    const MergeOutcome expected = Merge(one, runs, c.recordLength, c.specs, c.ways, kNeverParallel);
    const MergeOutcome actual = Merge(many, runs, c.recordLength, c.specs, c.ways, kAlwaysParallel);
    ASSERT_TRUE(expected.ok && actual.ok) << c.name;
    EXPECT_EQ(expected.rangeGroups, 0) << c.name;
    // A progress line starting with "Merging" stands for one group; rfind with position 0 tests
    // for that prefix. Equality shows that no group fell back to the whole merge.
    EXPECT_EQ(actual.rangeGroups, static_cast<std::int64_t>(std::count_if(
                                      actual.progress.begin(), actual.progress.end(),
                                      [](const std::string& line) { return line.rfind("Merging", 0) == 0; })))
        << c.name << ": every group by key ranges";
    EXPECT_EQ(actual.progress, expected.progress) << c.name;
    // Compared inside EXPECT_TRUE, so a mismatch does not print both merged files, which run to
    // hundreds of kilobytes.
    EXPECT_TRUE(actual.merged == expected.merged) << c.name;
    EXPECT_FALSE(FileExists(many.File("$Mirdax0.tmp"))) << c.name << ": merged inputs are deleted";
  }
}

TEST(FileMerge, CascadeNumbersGroupsAndTiesGoToTheEarlierFile) {
  ScratchDir dir;
  // All records share the key "k", so the output order comes from the file order alone; the digit
  // tells the records apart.
  const std::vector<std::vector<std::string>> runs = {{"k1"}, {"k2"}, {"k3"}, {"k4"}, {"k5"}, {"k6"}, {"k7"}};
  const MergeOutcome outcome = Merge(dir, runs, 0, {{.From = 1, .Len = 1}}, 3, kNeverParallel);
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.progress, (std::vector<std::string>{"Merging files 0 - 2 into 7", "Merging files 3 - 5 into 8",
                                                        "Merging files 6 - 8 into 9"}));
  // Ties follow the file numbers within a group, not the original run order. The last group is
  // files 6, 7 and 8: run 6 holds k7, which therefore precedes k1 to k3 from file 7 and k4 to k6
  // from file 8.
  EXPECT_EQ(outcome.merged, "k7\r\nk1\r\nk2\r\nk3\r\nk4\r\nk5\r\nk6\r\n");
}

TEST(FileMerge, TiesGoToTheEarlierFileAlsoAfterAFileHasEnded) {
  // The files that end drop out of the merge; those left keep their order, whichever ended.
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> runs;
    std::string merged;
  };
  // The letter is the key and the digit the number of the file. In the last case file 2 ends after
  // a2, file 0 after b0 and file 1 after c1, leaving file 3 to supply c3 and d3.
  const std::vector<Case> cases = {
      {"the first file ends first", {{"a0"}, {"b1", "c1"}, {"b2", "c2"}, {"b3", "c3"}},
       "a0\r\nb1\r\nb2\r\nb3\r\nc1\r\nc2\r\nc3\r\n"},
      {"a middle file ends first", {{"b0", "c0"}, {"a1"}, {"b2", "c2"}, {"b3", "c3"}},
       "a1\r\nb0\r\nb2\r\nb3\r\nc0\r\nc2\r\nc3\r\n"},
      {"files end one after another", {{"a0", "b0"}, {"a1", "b1", "c1"}, {"a2"}, {"b3", "c3", "d3"}},
       "a0\r\na1\r\na2\r\nb0\r\nb1\r\nb3\r\nc1\r\nc3\r\nd3\r\n"},
  };
  for (const Case& c : cases) {
    for (const std::int64_t minimum : {kNeverParallel, kAlwaysParallel}) {
      ScratchDir dir;
      // Five ways hold the four files in a single group, so ties are settled in one merge.
      const MergeOutcome outcome = Merge(dir, c.runs, 0, {{.From = 1, .Len = 1}}, 5, minimum);
      ASSERT_TRUE(outcome.ok) << c.what;
      EXPECT_EQ(outcome.merged, c.merged) << c.what << (minimum == kNeverParallel ? ", whole" : ", by key ranges");
    }
  }
}

TEST(FileMerge, ARecordTooShortIsReportedAsByTheOneThreadMerge) {
  // A run of one record is never keyed by the sort: the key-range planner's probe meets the short
  // record and leaves the group to the whole-group merge, which reports it where it stands.
  auto runs = RandomRuns(3, 2000, 0, 5);
  runs.push_back({"a"});
  // The key starts at the second byte, which the one-byte record "a" does not have.
  const TSortSpecs specs = {{.From = 2, .Len = 3}};
  for (std::int64_t minimum : {kNeverParallel, kAlwaysParallel}) {
    ScratchDir dir;
    MergeOutcome outcome;
    try {
      Merge(dir, runs, 0, specs, 5, minimum, outcome);
      // Reached only when nothing was raised; without it a merge that accepted the short record
      // would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), "Illegal sort field: From=2 beyond end of line: \r\na");
    }
    EXPECT_EQ(outcome.rangeGroups, 0) << "the group was planned whole";
  }
  // The same group with a record that fits is merged by key ranges.
  runs.back() = {"abcd"};
  ScratchDir dir;
  EXPECT_EQ(Merge(dir, runs, 0, specs, 5, kAlwaysParallel).rangeGroups, 1);
}

TEST(FileMerge, FinalNameTakenFailsWithoutReplacingIt) {
  ScratchDir dir;
  WriteWholeFile(dir.File("$Mirdax.tmp"), "stale");
  TKzFileMerge merge;
  merge.TempPath = dir.Path();
  WriteWholeFile(merge.TempFileName(0), "a\r\n");
  ResultPlace result;
  std::string error;
  // With a single run there is nothing to merge, and the cascade's remaining step is to rename run
  // 0 to the final name, which is already taken.
  EXPECT_FALSE(MergeAll(merge, dir.File("$Mirdax.tmp"), 5, 1, {}, result, error));
  EXPECT_EQ(result.kind, ResultPlace::Kind::Nowhere);
  const std::string step = "cannot rename " + merge.TempFileName(0) + " to " + dir.File("$Mirdax.tmp") + ": ";
  // Only the start is compared, because the text after it comes from the system.
  EXPECT_EQ(error.substr(0, step.size()), step);
  EXPECT_GT(error.size(), step.size()) << "the system's reason follows";
  EXPECT_EQ(ReadWholeFile(dir.File("$Mirdax.tmp")), "stale");
  EXPECT_EQ(ReadWholeFile(merge.TempFileName(0)), "a\r\n");
}

// A failed step ends the merge with false and the same reason, whether the group was merged
// whole or by key ranges; a group of empty runs notices a target it cannot create too.
TEST(FileMerge, AFailedStepIsTheSameFailureOnEitherPath) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> runs;
    std::string reason;  // the start of LastError; the system's reason follows
  };
  const auto full = RandomRuns(3, 2000, 0, 11);
  const Case cases[] = {
      {"target is a directory", full, "Cannot create file \"$TARGET\": "},
      {"empty runs, target is a directory", {{}, {}, {}}, "Cannot create file \"$TARGET\": "},
  };
  for (const Case& c : cases) {
    for (std::int64_t minimum : {kNeverParallel, kAlwaysParallel}) {
      SCOPED_TRACE(std::string(c.name) + (minimum == kAlwaysParallel ? ", by key ranges" : ", whole"));
      ScratchDir dir;
      TKzFileMerge merge;
      merge.TempPath = dir.Path();
      merge.ParallelMinimum = minimum;
      for (std::size_t n = 0; n < c.runs.size(); ++n) {
        std::string bytes;
        std::vector<std::string> sorted = c.runs[n];
        // Plain string order suits the empty specs passed below, which sort by whole lines.
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& r : sorted) bytes += r + "\r\n";
        WriteWholeFile(merge.TempFileName(static_cast<std::int64_t>(n)), bytes);
      }
      // Three runs numbered 0 to 2 fit in one five-way group, whose output takes the next number,
      // 3. A directory under that name makes creating the file fail.
      const std::string target = merge.TempFileName(static_cast<std::int64_t>(c.runs.size()));
      std::filesystem::create_directory(target);
      ResultPlace result;
      std::string error;
      EXPECT_FALSE(MergeAll(merge, dir.File("$Mirdax.tmp"), 5, static_cast<std::int64_t>(c.runs.size()), {}, result,
                            error));
      EXPECT_EQ(result.kind, ResultPlace::Kind::Nowhere);
      std::string reason = c.reason;
      // 7 is the length of "$TARGET". The path is known only now, as it depends on the scratch
      // directory; find must succeed, so each reason in the table has to contain the placeholder.
      reason.replace(reason.find("$TARGET"), 7, target);
      EXPECT_EQ(error.substr(0, reason.size()), reason);
      EXPECT_GT(error.size(), reason.size());
      EXPECT_TRUE(std::filesystem::is_directory(target));
      EXPECT_FALSE(FileExists(dir.File("$Mirdax.tmp")));
      for (std::size_t n = 0; n < c.runs.size(); ++n) {
        // Inputs are deleted after a successful merge, so finding them all here shows that the
        // failure came before any deletion and lost no records.
        EXPECT_TRUE(FileExists(merge.TempFileName(static_cast<std::int64_t>(n)))) << "run " << n << " is kept";
      }
    }
  }
}

}  // namespace
