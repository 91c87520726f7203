/*
 * Builds sorted run files in a scratch directory, has PlanKeyRanges cut them into key ranges, and
 * checks the plan against record offsets computed independently from the records in memory. The
 * fixture keeps each file's sorted records beside the open file, so a byte bound can be turned
 * back into a record index and the keys on both sides of a cut compared. One test checks the cuts
 * for several record shapes and key fields; the other covers the limits at which a plan is empty,
 * and files whose keys are all equal.
 */
#include "sort/key_ranges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "records/run_file.h"
#include "test_support.h"

namespace {

struct RunFiles {
  // Declared first, so it is there when the constructor names files and is destroyed only after
  // the File objects below.
  ScratchDir dir;
  std::vector<std::vector<std::string>> records;  // each file's records, sorted
  std::vector<File> files;
  // Points into files, so files must not grow or be reallocated once this is filled.
  std::vector<File*> open;

  RunFiles(std::vector<std::vector<std::string>> runs, std::int32_t recordLength, const TSortSpecs& specs)
      : records(std::move(runs)) {
    for (std::size_t f = 0; f < records.size(); ++f) {
      // The comparison is a plain less-than on built keys, so a descending field has to be
      // expressed in the key itself. Sorting happens in place: records[f][i] is then the i-th
      // record in the file.
      std::stable_sort(records[f].begin(), records[f].end(), [&](const std::string& a, const std::string& b) {
        return BuildKey(a, specs) < BuildKey(b, specs);
      });
      TKzTextFile out;
      CreateRunFile(out, Name(f), recordLength);
      for (const std::string& r : records[f]) out.WriteRecord(r);
      out.Close();
    }
    for (std::size_t f = 0; f < records.size(); ++f) files.push_back(File::OpenRead(Name(f)));
    // A separate loop, because a push_back into files could reallocate it and leave earlier
    // pointers dangling.
    for (File& file : files) open.push_back(&file);
  }
  std::string Name(std::size_t f) const { return dir.File("$Mirdax" + std::to_string(f) + ".tmp"); }
  // The offset of each record start, and the file size last.
  std::vector<std::int64_t> Starts(std::size_t f, std::int32_t recordLength) const {
    std::vector<std::int64_t> starts{0};
    for (const std::string& r : records[f]) {
      // A line record takes two more bytes for its line end, a fixed-length one none: two lines
      // "same" give 0, 6, 12.
      starts.push_back(starts.back() + static_cast<std::int64_t>(r.size()) + (recordLength > 0 ? 0 : 2));
    }
    return starts;
  }
};

// Line records of 4 to 43 bytes, or up to longest + 43 where longest is given.
std::vector<std::vector<std::string>> Random(int files, int records, std::int32_t recordLength, int keyLetters,
                                             unsigned seed, unsigned longest = 0) {
  std::mt19937 random(seed);
  std::vector<std::vector<std::string>> out(static_cast<std::size_t>(files));
  for (auto& file : out) {
    // Files of different sizes, so that the largest one is not always the first.
    const int n = records / 2 + static_cast<int>(random() % static_cast<unsigned>(records));
    for (int i = 0; i < n; ++i) {
      std::string r(recordLength > 0 ? static_cast<std::size_t>(recordLength)
                                     : 4 + random() % 40 + (longest > 0 ? random() % longest : 0),
                    '.');
      // Only the first two bytes are letters, so keyLetters sets how often keys repeat: 3 letters
      // give just 9 different two-byte keys. Both bytes are written unconditionally, so a fixed
      // length must be at least 2.
      r[0] = static_cast<char>('a' + random() % static_cast<unsigned>(keyLetters));
      r[1] = static_cast<char>('a' + random() % static_cast<unsigned>(keyLetters));
      for (std::size_t k = 2; k < r.size(); ++k) r[k] = static_cast<char>('0' + random() % 10);
      file.push_back(r);
    }
  }
  return out;
}

TEST(PlanKeyRanges, CutsAtRecordStartsAndNeverSplitsEqualKeys) {
  struct Case {
    const char* name;
    std::int32_t recordLength;
    TSortSpecs specs;
    int keyLetters;
    unsigned maxRanges;
    int records = 3000;
    unsigned longest = 0;
  };
  const Case cases[] = {
      {"whole lines", 0, {}, 26, 8},
      {"two-byte keys of three letters: many equal keys", 0, {{.From = 1, .Len = 2}}, 3, 8},
      {"fixed-length records by a descending field", 10, {{.From = 2, .Len = 1, .Ascending = false}}, 20, 3},
      {"lines longer than a short look at the file", 0, {}, 26, 8, 300, 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFiles runs(Random(4, c.records, c.recordLength, c.keyLetters, 17, c.longest), c.recordLength, c.specs);
    // A minimum of 0 bytes keeps the size limit from emptying the plan.
    const KeyRangePlan plan = PlanKeyRanges(runs.open, c.recordLength, c.specs, 0, c.maxRanges);
    ASSERT_FALSE(plan.Empty());
    ASSERT_GE(plan.Ranges(), 2u);
    ASSERT_LE(plan.Ranges(), c.maxRanges);
    ASSERT_EQ(plan.bounds.size(), runs.files.size());

    std::int64_t total = 0;
    // Record indexes of each file's range bounds.
    std::vector<std::vector<std::size_t>> cut(runs.files.size());
    for (std::size_t f = 0; f < runs.files.size(); ++f) {
      const std::vector<std::int64_t> starts = runs.Starts(f, c.recordLength);
      const std::vector<std::int64_t>& b = plan.bounds[f];
      ASSERT_EQ(b.size(), plan.Ranges() + 1);
      EXPECT_EQ(b.front(), 0);
      EXPECT_EQ(b.back(), starts.back());
      // Equal neighbours are allowed: that file then has no record in the range.
      EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
      for (std::int64_t bound : b) {
        const auto at = std::find(starts.begin(), starts.end(), bound);
        ASSERT_NE(at, starts.end()) << "file " << f << ": bound " << bound << " is no record start";
        // The last entry of starts is the file size, so the final bound maps to the record count
        // and each cut works as an exclusive end.
        cut[f].push_back(static_cast<std::size_t>(at - starts.begin()));
      }
      total += starts.back();
    }
    // Every key of range r, in any file, sorts strictly before every key of range r + 1.
    for (std::size_t r = 0; r + 1 < plan.Ranges(); ++r) {
      std::string highest;
      std::string lowest;
      bool anyHigh = false;
      bool anyLow = false;
      for (std::size_t f = 0; f < runs.files.size(); ++f) {
        // One index serves both sides: record end - 1 has the file's highest key in range r, and
        // record end its lowest in range r + 1, provided those ranges hold records in this file.
        const std::size_t end = cut[f][r + 1];
        if (end > cut[f][r]) {
          const std::string key = BuildKey(runs.records[f][end - 1], c.specs);
          if (!anyHigh || CompareKeys(highest, key) < 0) highest = key;
          anyHigh = true;
        }
        // r + 2 stays within the bounds, since r + 1 < Ranges() and there is one bound more than
        // ranges.
        if (cut[f][r + 2] > end) {
          const std::string key = BuildKey(runs.records[f][end], c.specs);
          if (!anyLow || CompareKeys(key, lowest) < 0) lowest = key;
          anyLow = true;
        }
      }
      // A range without records in any file has no key to compare.
      if (anyHigh && anyLow) {
        EXPECT_LT(CompareKeys(highest, lowest), 0) << "range " << r;
      }
    }
    // Range r starts in the target where the bytes of all earlier ranges end.
    EXPECT_EQ(plan.TargetOffset(0), 0);
    std::int64_t before = 0;
    for (std::size_t r = 0; r < plan.Ranges(); ++r) {
      EXPECT_EQ(plan.TargetOffset(r), before);
      for (std::size_t f = 0; f < runs.files.size(); ++f) before += plan.bounds[f][r + 1] - plan.bounds[f][r];
    }
    // The range sizes add up to all files' bytes, so no byte is left out or counted twice.
    EXPECT_EQ(before, total);
  }
}

TEST(PlanKeyRanges, GroupsThatAreMergedWhole) {
  const TSortSpecs byFirstByte = {{.From = 1, .Len = 1}};
  RunFiles several(Random(3, 2000, 0, 26, 5), 0, {});
  std::int64_t bytes = 0;
  for (File* file : several.open) bytes += file->Size();

  EXPECT_FALSE(PlanKeyRanges(several.open, 0, {}, bytes, 8).Empty()) << "exactly the minimum";
  EXPECT_TRUE(PlanKeyRanges(several.open, 0, {}, bytes + 1, 8).Empty()) << "below the minimum";
  EXPECT_TRUE(PlanKeyRanges(several.open, 0, {}, 0, 1).Empty()) << "one range";
  EXPECT_TRUE(PlanKeyRanges(std::span(several.open.data(), 1), 0, {}, 0, 8).Empty()) << "one file";

  const RunFiles allEqual({std::vector<std::string>(500, "same"), std::vector<std::string>(700, "same")}, 0, {});
  // One key: however the plan cuts, all records fall into one range.
  const KeyRangePlan oneKey = PlanKeyRanges(allEqual.open, 0, {}, 0, 8);
  std::size_t rangesWithRecords = 0;
  for (std::size_t r = 0; r < oneKey.Ranges(); ++r) {
    // Adds 1 when either file has bytes in the range, so a range filled from both files still
    // counts once.
    rangesWithRecords += oneKey.bounds[0][r + 1] > oneKey.bounds[0][r] || oneKey.bounds[1][r + 1] > oneKey.bounds[1][r];
  }
  EXPECT_LE(rangesWithRecords, 1u);

  // A file of one record too short for the field: the whole-group merge must meet it.
  auto runs = Random(3, 2000, 0, 26, 9);
  // Sorting a single record needs no comparison, so the fixture never builds a key from this empty
  // one; the planner is the first to meet it.
  runs.push_back({""});
  const RunFiles shortOne(runs, 0, byFirstByte);
  EXPECT_TRUE(PlanKeyRanges(shortOne.open, 0, byFirstByte, 0, 8).Empty());
}

}  // namespace
