// Every file operation of a whole sort job, failed in turn: the job either reports the failure by
// raising one of the program's errors, or, where it has another way, finishes with the same
// output as a run without faults. The input is never touched, success is never reported after a
// failure, an existing output or duplicate file is either the old one or the complete new one,
// and the temporary directory and the output's directory hold what they held before, but for a
// complete result that could not be placed, which the job names and which holds exactly what the
// output would have held.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

const char* const kPrecious = "an output file from an earlier run\r\n";
const char* const kPreciousDups = "a duplicate file from an earlier run\r\n";
const char* const kFinishing = "Processing last file...";
// Windows keeps the lock file of a temporary directory, empty; POSIX removes it with the lock.
#ifdef _WIN32
constexpr bool kLockFileStays = true;
#else
constexpr bool kLockFileStays = false;
#endif
constexpr int kErrors[] = {ENOSPC, EIO, EACCES};

const char* PointName(FaultPoint point) {
  static const char* const names[] = {"Open", "Create", "Read", "Write", "Close", "Rename", "Remove", "Thread", "Reserve"};
  return names[static_cast<int>(point)];
}

// Short records, a quarter of them from a small pool so that there are duplicates: at the
// smallest memory budget they make three runs, which a two-way merge takes in two groups.
std::string MakeInput() {
  std::mt19937 random(2024);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> length(2, 8);
  std::uniform_int_distribution<int> pick(0, 399);
  std::string bytes;
  for (int i = 0; i < 180000; ++i) {
    const int p = pick(random);
    std::string record;
    if (p < 100) {
      record = "dup" + std::to_string(p);
    } else {
      for (int n = length(random); n > 0; --n) record += static_cast<char>(letter(random));
    }
    bytes += record + (i % 3 == 0 ? "\r\n" : "\n");
  }
  return bytes;
}

struct Outcome {
  bool succeeded = false;
  std::string error;
  std::vector<std::string> progress;
  // Operations of the armed kind counted when the output was about to be written, or LONG_MAX
  // when the job never got there (or places the output without a pass of its own).
  long countAtFinish = LONG_MAX;
  std::string finalTemp;  // the final temporary file as the finishing pass found it
  std::string kept;       // the result the job kept and named
  std::int64_t rangeGroups = 0;  // merge groups cut into key ranges
  std::int64_t aheadGroups = 0;  // merge groups merged while later runs were read
  std::vector<std::string> undeleted;  // the files the job names as left, one line each
};

class Job {
 public:
  // With keyRanges every merge group is cut into key ranges merged on threads of their own, however
  // small it is, and every run is written in stretches on threads of their own.
  // Merging decides when the first merge groups start. With pieces the input is read in that many
  // pieces side by side, on any machine.
  explicit Job(bool dropDuplicates, bool keyRanges = false, std::string moreOptions = "",
               TKzFileSorter::MergeStart merging = TKzFileSorter::MergeStart::Decided, unsigned pieces = 0)
      : input_(MakeInput()),
        dropDuplicates_(dropDuplicates),
        keyRanges_(keyRanges),
        moreOptions_(std::move(moreOptions)),
        merging_(merging),
        pieces_(pieces) {
    WriteWholeFile(dir_.File("in.txt"), input_);
  }

  // Runs the job afresh: an existing output and duplicate file, an empty temporary directory.
  // onLine sees each progress line before the job goes on.
  Outcome Run(FaultPoint point, const std::function<void(const std::string&)>& onLine = nullptr) const {
    std::filesystem::remove_all(Temp());
    std::filesystem::create_directory(Temp());
    for (const std::string& left : Leftovers()) std::filesystem::remove(left);  // a result an earlier run kept
    WriteWholeFile(Output(), kPrecious);
    if (dropDuplicates_) WriteWholeFile(dir_.File("dup.txt"), kPreciousDups);

    Outcome outcome;
    TKzFileSorter sorter;
    sorter.Merging = merging_;
    if (pieces_ != 0) {
      sorter.ReadPieces = pieces_;
      sorter.ReadPieceSize = std::int64_t{16} << 10;
    }
    if (keyRanges_) {
      sorter.Merge.ParallelMinimum = 0;
      sorter.Merge.RangeCount = 4;  // ranges on any machine and at a budget too small for them
      sorter.RunSliceCount = 3;     // and the runs written in stretches side by side
    }
    sorter.OnProgress = [&](const std::string& text) {
      outcome.progress.push_back(text);
      if (onLine) onLine(text);
      if (text == kFinishing) {
        outcome.countAtFinish = FaultCount(point);
        outcome.finalTemp = ReadWholeFile(Temp() + "$Mirdax.tmp");
      }
    };
    const std::string options = (dropDuplicates_ ? "/D=" + dir_.File("dup.txt") + " " : "") + moreOptions_;
    try {
      sorter.Execute("/M=1024 /W=2 " + options + " /T=" + Temp() + " " + dir_.File("in.txt") + " " + Output() + " ");
      outcome.succeeded = true;
    } catch (const Exception& error) {
      outcome.error = error.Message();
    }
    outcome.kept = sorter.KeptResult;
    outcome.undeleted = sorter.UndeletedFiles;
    outcome.rangeGroups = sorter.Merge.RangeGroups();
    outcome.aheadGroups = sorter.AheadGroups();
    return outcome;
  }

  std::string Temp() const { return dir_.File("tmp") + PathDelimiter; }
  std::string Output() const { return dir_.File("out.txt"); }
  std::string Dups() const { return dropDuplicates_ ? ReadWholeFile(dir_.File("dup.txt")) : ""; }
  bool InputUnchanged() const { return ReadWholeFile(dir_.File("in.txt")) == input_; }
  // Every file in the temporary directory and next to the output that the job did not find there,
  // but for a lock file that the run names as one it could not remove (with the system's reason),
  // which is removed here.
  std::vector<std::string> Leftovers(const Outcome& run) const {
    std::vector<std::string> left = Leftovers();
    const std::string lock = Temp() + "$Mirdax.lck";
    const auto named = std::find_if(run.undeleted.begin(), run.undeleted.end(), [&](const std::string& line) {
      return line.starts_with("Cannot delete file \"" + lock + "\": ");
    });
    if (named != run.undeleted.end()) {
      EXPECT_NE(std::find(left.begin(), left.end(), lock), left.end()) << "a lock file named that is not there";
      std::erase(left, lock);
      std::filesystem::remove(lock);
    }
    return left;
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const std::string& dir : {Temp(), dir_.Path()}) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "in.txt" || name == "out.txt" || name == "dup.txt" || name == "tmp") continue;
        if (name == "$Mirdax.lck" && kLockFileStays) continue;
        left.push_back(dir + name);
      }
    }
    std::sort(left.begin(), left.end());
    return left;
  }
  // The job left nothing of its own, or only the complete result it named, holding the output.
  void ExpectLeftOnlyTheKeptResult(const Outcome& run, const std::string& cleanOutput) const {
    if (run.kept.empty()) {
      EXPECT_EQ(Leftovers(run), std::vector<std::string>{});
      return;
    }
    EXPECT_EQ(Leftovers(run), std::vector<std::string>{run.kept});
    EXPECT_TRUE(ReadWholeFile(run.kept) == cleanOutput) << "the kept result is not the output's content";
  }

 private:
  ScratchDir dir_;
  std::string input_;
  bool dropDuplicates_;
  bool keyRanges_;
  std::string moreOptions_;
  TKzFileSorter::MergeStart merging_;
  unsigned pieces_;
};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool ReportsSuccess(const Outcome& outcome) {
  for (const std::string& line : outcome.progress) {
    if (line.ends_with(" record(s) written.")) return true;
  }
  return false;
}

struct FaultCase {
  FaultPoint point;
  bool dropDuplicates;
  bool keyRanges;
  // The first group merged while the last run is read, its file operations among the runs'.
  bool ahead = false;
};

std::string Describe(const FaultCase& c) {
  return std::string(PointName(c.point)) + (c.dropDuplicates ? " with /D" : "") + (c.keyRanges ? " by key ranges" : "") +
         (c.ahead ? " merging ahead" : "");
}

void PrintTo(const FaultCase& c, std::ostream* out) { *out << Describe(c); }

// Where an operation of the watched kind happens, as far as a test can tell it apart: in which
// stage of the job (the line that began it: the reading, each merge group, the final pass; on
// another thread than the job's, the stage in which the job's thread last started one, as its work
// belongs there however it is scheduled), on the job's own thread or another, and after which kind
// of file operation on that thread (-1: its first; off the job's thread, always -1). Hundreds of
// reads of one loop share a place; the first read of an input, a read after a write, a read on a
// merging thread and a read of the final pass do not.
struct Place {
  int stage;  // the number of the line that began it, 0: before the first
  bool jobThread;
  int after;
  auto operator<=>(const Place&) const = default;
};

std::string Describe(const Place& place, const std::vector<std::string>& lines) {
  const std::string line = place.stage == 0 ? "before the first line" : "from \"" + lines[place.stage - 1] + "\" on";
  return line + (place.jobThread ? ", on the job's thread" : ", on another thread") + ", after " +
         (place.after < 0 ? std::string("nothing") : PointName(static_cast<FaultPoint>(place.after)));
}

// A fault hook is a plain function, so the places are noted in statics. Every kind's hook runs,
// to know what a thread did before; only the watched kind's operations are counted.
namespace places {
std::mutex mutex;
int line = 0;
FaultPoint watched = FaultPoint::Open;
std::thread::id jobThread;
int generation = 0;
long counted = 0;
long failing = 0;  // 0: note the place of every operation
std::optional<Place> target;  // the first operation there fails with targetError
int targetError = 0;
std::vector<Place> log;
std::optional<Place> hit;
bool finishing = false;  // the output is being written
bool hitBeforeFinishing = false;
int stage = 0;       // the stage the job is in
int startedAt = -1;  // the stage in which the job's thread last started a thread, -1: none yet
thread_local int threadGeneration = -1;
thread_local int lastKind = -1;
thread_local int threadStage = 0;
// The histories a thread put aside for the tasks it runs, innermost last.
thread_local std::vector<std::array<int, 3>> putAside;

template <FaultPoint kind>
void Note() {
  const std::lock_guard<std::mutex> lock(mutex);
  if (threadGeneration != generation) {  // a thread of this run, or the job's thread again
    threadGeneration = generation;
    lastKind = -1;
    threadStage = startedAt >= 0 ? startedAt : stage;
  }
  // A task is never the job's own work, whichever thread runs it.
  const bool onJobThread = std::this_thread::get_id() == jobThread && putAside.empty();
  const int at = onJobThread ? stage : threadStage;
  if (kind == FaultPoint::Thread && onJobThread) startedAt = at;
  if (kind == watched) {
    // Off the job's thread, what came before hangs on how the pool placed the tasks (a writer
    // whose worker found no free thread writes on its producer's thread): only the stage tells
    // such places apart.
    const Place place{at, onJobThread, onJobThread ? lastKind : -1};
    ++counted;
    if (target) {
      if (!hit && place == *target) {
        ArmFault(kind, 1, targetError);  // this very operation
        hit = place;
        hitBeforeFinishing = !finishing;
      }
    } else if (failing == 0) {
      log.push_back(place);
    } else if (counted == failing) {
      hit = place;
    }
  }
  // Whether a thread is started at all may hang on how far the others are: what came before is
  // the last file operation.
  if (kind != FaultPoint::Thread) lastKind = static_cast<int>(kind);
}

// A task starts afresh, as it did on a thread of its own, and the thread that ran it, a thread of
// the pool or one that waited for its group (the job's too), goes on with its own history after it.
void TaskStarts() {
  const std::lock_guard<std::mutex> lock(mutex);
  putAside.push_back({threadGeneration, lastKind, threadStage});
  threadGeneration = -1;
}

void TaskEnds() {
  const std::lock_guard<std::mutex> lock(mutex);
  if (putAside.empty()) return;
  threadGeneration = putAside.back()[0];
  lastKind = putAside.back()[1];
  threadStage = putAside.back()[2];
  putAside.pop_back();
}

const FaultHook kNotes[] = {&Note<FaultPoint::Open>,  &Note<FaultPoint::Create>, &Note<FaultPoint::Read>,
                            &Note<FaultPoint::Write>, &Note<FaultPoint::Close>,  &Note<FaultPoint::Rename>,
                            &Note<FaultPoint::Remove>, &Note<FaultPoint::Thread>, &Note<FaultPoint::Reserve>};
static_assert(std::size(kNotes) == static_cast<std::size_t>(FaultPoint::Count));

// From now on (the faults armed) notes the places of kind's operations, or only that of the
// failing one, or fails the first operation at place with error.
void Watch(FaultPoint kind, long failingNth, std::optional<Place> place = std::nullopt, int error = 0) {
  {
    const std::lock_guard<std::mutex> lock(mutex);
    line = 0;
    stage = 0;
    startedAt = -1;
    watched = kind;
    jobThread = std::this_thread::get_id();
    ++generation;
    counted = 0;
    failing = failingNth;
    target = place;
    targetError = error;
    log.clear();
    hit.reset();
    finishing = false;
    hitBeforeFinishing = false;
  }
  for (int p = 0; p < static_cast<int>(FaultPoint::Count); ++p) SetFaultHook(static_cast<FaultPoint>(p), kNotes[p]);
  SetTaskHooks(&TaskStarts, &TaskEnds);
}

void NoteLine(const std::string& text) {
  const std::lock_guard<std::mutex> lock(mutex);
  ++line;
  if (text == "Reading..." || text.starts_with("Begin ") || text.starts_with("Merging files ") || text == kFinishing) {
    stage = line;
  }
  if (text == kFinishing) finishing = true;
}
}  // namespace places

class SortJobFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void TearDown() override { DisarmFaults(); }
};

TEST_P(SortJobFaults, EveryFailureIsReportedOrSurvivedWithNothingLost) {
  const FaultCase param = GetParam();
  const Job job(param.dropDuplicates, param.keyRanges, "",
                param.ahead ? TKzFileSorter::MergeStart::Ahead : TKzFileSorter::MergeStart::AfterReading);

  ArmFault(param.point, 0, 0);  // count only
  places::Watch(param.point, 0);
  const Outcome clean = job.Run(param.point, places::NoteLine);
  const long operations = FaultCount(param.point);
  const std::vector<Place> placeOf = places::log;
  DisarmFaults();
  ASSERT_TRUE(clean.succeeded) << clean.error;
  ASSERT_GE(operations, 1);
  ASSERT_EQ(placeOf.size(), static_cast<std::size_t>(operations));
  const auto lines = [&](const char* start) {
    return std::count_if(clean.progress.begin(), clean.progress.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
  };
  ASSERT_EQ(lines("Sorting/Writing to file "), 3);
  ASSERT_EQ(lines("Merging files "), 2);
  ASSERT_EQ(clean.aheadGroups, param.ahead ? 1 : 0);
  ASSERT_EQ(clean.rangeGroups, param.keyRanges ? 2 - clean.aheadGroups : 0);
  const std::string cleanOutput = ReadWholeFile(job.Output());
  const std::string cleanDups = job.Dups();

  long reported = 0;
  long survived = 0;
  std::set<Place> tried;  // the places the failed operations were found at
  // Fails the nth operation, or with place the first one there however the threads take their
  // turns; false once the job broke a promise (one case in detail is enough).
  const auto fail = [&](long nth, std::optional<Place> place) {
    const int error = kErrors[(nth + static_cast<int>(param.point)) % 3];
    SCOPED_TRACE(std::string(PointName(param.point)) +
                 (place ? " first " + Describe(*place, clean.progress)
                        : " #" + std::to_string(nth) + " of " + std::to_string(operations) + " (" +
                              Describe(placeOf[nth - 1], clean.progress) + ")") +
                 " fails with " + std::strerror(error));
    if (place) {
      ArmFault(param.point, 0, 0);
      places::Watch(param.point, 0, place, error);
    } else {
      ArmFault(param.point, nth, error);
      places::Watch(param.point, nth);
    }
    const Outcome run = job.Run(param.point, places::NoteLine);
    const std::optional<Place> hit = places::hit;
    const bool beforeFinishing = place ? places::hitBeforeFinishing : nth <= run.countAtFinish;
    DisarmFaults();
    if (hit) tried.insert(*hit);
    if (place && !hit) {  // not there this time: the job ran without a fault
      EXPECT_TRUE(run.succeeded) << run.error;
      EXPECT_TRUE(ReadWholeFile(job.Output()) == cleanOutput) << "a job without a fault gave another output";
      return !::testing::Test::HasFailure();
    }

    EXPECT_TRUE(job.InputUnchanged());
    if (run.succeeded) {
      ++survived;
      EXPECT_EQ(job.Leftovers(run), std::vector<std::string>{});
      EXPECT_EQ(run.progress, clean.progress);
      EXPECT_TRUE(ReadWholeFile(job.Output()) == cleanOutput) << "success reported, but the output differs";
      EXPECT_TRUE(job.Dups() == cleanDups) << "success reported, but the duplicate file differs";
      return !::testing::Test::HasFailure();
    }
    ++reported;
    EXPECT_NE(Lower(run.error).find(Lower(std::strerror(error))), std::string::npos)
        << "the report lacks the reason: " << run.error;
    EXPECT_FALSE(ReportsSuccess(run));
    // A failure is met where the job stands: the lines before it are the clean run's first ones,
    // in their order, also when it struck a group merged ahead.
    EXPECT_TRUE(run.progress.size() <= clean.progress.size() &&
                std::equal(run.progress.begin(), run.progress.end(), clean.progress.begin()))
        << "the lines before the failure are not the clean run's first ones";
    const std::string output = ReadWholeFile(job.Output());
    EXPECT_TRUE(output == kPrecious || output == cleanOutput) << "the output is neither the old nor the new one";
    const std::string dups = job.Dups();
    EXPECT_TRUE(dups == cleanDups || dups == kPreciousDups) << "the duplicate file is neither the old nor the new one";
    job.ExpectLeftOnlyTheKeptResult(run, cleanOutput);
    if (beforeFinishing) {
      EXPECT_EQ(ReadWholeFile(job.Output()), kPrecious) << "a failure before the output was written cost the old one";
    }
    return !::testing::Test::HasFailure();
  };

  // The first operation at each place, and an even spread of all of them, the first and the last
  // among them, for every moment of the job: a loop of hundreds of sampled reads fails the same way
  // each time. A slow build (ThreadSanitizer) may ask for a sparser spread in MIRDAX_FAULT_POINTS.
  // Threads may take their turns otherwise than in the counting run, so the nth operation may be
  // elsewhere then; a place is failed where the job gets there.
  const char* asked = std::getenv("MIRDAX_FAULT_POINTS");
  const long spread = asked != nullptr && std::atol(asked) > 0 ? std::atol(asked) : 32;
  const long stride = std::max(1L, operations / spread);
  std::map<Place, long> seen;  // each place and the first operation there in the counting run
  bool kept = true;
  for (long nth = 1; nth <= operations; ++nth) {
    seen.emplace(placeOf[nth - 1], nth);
    if (kept && ((nth - 1) % stride == 0 || nth == operations)) kept = fail(nth, std::nullopt);
  }
  for (const auto& [place, first] : seen) {
    // A place the job did not get to in one run (its threads took other turns) is asked again.
    for (int again = 0; kept && again < 3 && !tried.contains(place); ++again) kept = fail(first, place);
  }
  if (kept) {
    for (const auto& [place, first] : seen) {
      EXPECT_TRUE(tried.contains(place)) << "no failure struck " << Describe(place, clean.progress);
    }
  }
  // A thread that cannot start leaves its work to the thread that wanted it.
  if (param.point == FaultPoint::Thread) {
    EXPECT_EQ(reported, 0);
  }
  std::cout << Describe(param) << ": " << operations << " fault points at " << seen.size() << " places, "
            << reported + survived << " failed, at " << tried.size() << " places; " << reported << " reported, "
            << survived << " survived with the same output\n";
}

// An output on another file system cannot take the final temporary file by a rename: the job
// copies it instead. Where the system has a second way to copy (Windows), a copy that fails once
// is made again that way; with one way, the failed copy is reported, the old output stays and the
// merged result is kept. The merged file that cannot be removed afterwards is reported.
TEST(SortJobPlacementFaults, CopyAfterAFailedRenameSurvivesOneMoreFailureWhereThereIsASecondWay) {
  const bool secondWay = FileCopyWays().size() > 1;
  const Job job(false);
  const Outcome clean = job.Run(FaultPoint::Open);
  ASSERT_TRUE(clean.succeeded) << clean.error;
  const std::string cleanOutput = ReadWholeFile(job.Output());
  constexpr long kPlacingRename = 2;  // the first one gives the merged run its final name

  long tried = 0;
  long reported = 0;
  for (FaultPoint point : {FaultPoint::Open, FaultPoint::Create, FaultPoint::Read, FaultPoint::Write,
                           FaultPoint::Close, FaultPoint::Remove}) {
    ArmFault(point, 0, 0);
    ASSERT_TRUE(job.Run(point).succeeded);
    const long beforePlacing = FaultCount(point);
    ArmFault(FaultPoint::Rename, kPlacingRename, EXDEV);
    ArmFault(point, 0, 0);
    const Outcome copied = job.Run(point);
    const long afterPlacing = FaultCount(point);
    DisarmFaults();
    ASSERT_TRUE(copied.succeeded) << copied.error;
    ASSERT_TRUE(ReadWholeFile(job.Output()) == cleanOutput);

    for (long nth = beforePlacing + 1; nth <= afterPlacing; ++nth, ++tried) {
      const int error = kErrors[nth % 3];
      SCOPED_TRACE(std::string(PointName(point)) + " #" + std::to_string(nth) + " fails with " +
                   std::strerror(error) + " while the output is copied");
      ArmFault(FaultPoint::Rename, kPlacingRename, EXDEV);
      ArmFault(point, nth, error);
      const Outcome run = job.Run(point);
      DisarmFaults();
      EXPECT_TRUE(job.InputUnchanged());
      const std::vector<std::string> left = job.Leftovers(run);
      if (point == FaultPoint::Remove && !run.succeeded) {
        // The output holds the result, but the merged file that stayed would stop later runs.
        EXPECT_TRUE(ReadWholeFile(job.Output()) == cleanOutput) << "the copy is not in place";
        EXPECT_EQ(run.error.rfind("Cannot delete file \"" + job.Temp() + "$Mirdax.tmp\": ", 0), 0u) << run.error;
        EXPECT_EQ(left, std::vector<std::string>{});
        continue;
      }
      if (!run.succeeded) {
        EXPECT_FALSE(secondWay) << "a second way to copy was not tried: " << run.error;
        EXPECT_EQ(run.error.rfind("Can't rename\r\n", 0), 0u) << run.error;
        EXPECT_EQ(ReadWholeFile(job.Output()), kPrecious) << "a failed copy cost the old output";
        EXPECT_EQ(run.kept, job.Temp() + "$Mirdax.tmp");
        job.ExpectLeftOnlyTheKeptResult(run, cleanOutput);
        ++reported;
        continue;
      }
      EXPECT_TRUE(ReadWholeFile(job.Output()) == cleanOutput) << "the copy is not in place";
      EXPECT_EQ(left, std::vector<std::string>{});
      ASSERT_TRUE(run.succeeded) << run.error;
      EXPECT_EQ(run.progress, clean.progress);
    }
  }
  EXPECT_GT(tried, 0);
  if (!secondWay) {
    EXPECT_GT(reported, 0);
  }
  std::cout << "placement by copy: " << tried << " second faults, " << reported << " reported with the old output\n";
}

// Out of memory anywhere in a job stays what it is on its way out (no handle or merge turns it into
// a failed file operation), and the job still removes what it made.
void RunOutOfMemory() { throw std::bad_alloc(); }

TEST(SortJobOutOfMemory, KeepsItsClassAndLeavesNothing) {
  struct Case {
    const char* name;
    bool dropDuplicates;
    bool keyRanges;
    const char* marker;  // the progress line after which every operation of the kind runs out
    FaultPoint point;
  };
  const Case cases[] = {
      {"a run's file is created", false, false, "Sorting/Writing to file 1...", FaultPoint::Create},
      {"the merge opens its inputs", false, false, "Merging files 0 - 1 into 3", FaultPoint::Open},
      {"the merge creates its target", false, false, "Merging files 2 - 3 into 4", FaultPoint::Create},
      {"a key range reads", false, true, "Merging files 0 - 1 into 3", FaultPoint::Read},
      {"the duplicate pass reads", true, false, kFinishing, FaultPoint::Read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Job job(c.dropDuplicates, c.keyRanges);
    const auto armed = [&](const std::string& line) {
      if (line == c.marker) SetFaultHook(c.point, &RunOutOfMemory);
    };
    EXPECT_THROW(job.Run(c.point, armed), std::bad_alloc);
    DisarmFaults();
    EXPECT_TRUE(job.InputUnchanged());
    EXPECT_EQ(ReadWholeFile(job.Output()), kPrecious);
    EXPECT_EQ(job.Leftovers(), std::vector<std::string>{});
  }
}

std::vector<FaultCase> AllFaultCases() {
  std::vector<FaultCase> cases;
  for (bool keyRanges : {false, true}) {
    for (bool dropDuplicates : {true, false}) {
      for (int p = 0; p < static_cast<int>(FaultPoint::Count); ++p) {
        cases.push_back(FaultCase{static_cast<FaultPoint>(p), dropDuplicates, keyRanges});
      }
    }
  }
  for (bool dropDuplicates : {true, false}) {
    for (int p = 0; p < static_cast<int>(FaultPoint::Count); ++p) {
      cases.push_back(FaultCase{static_cast<FaultPoint>(p), dropDuplicates, false, true});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(, SortJobFaults, ::testing::ValuesIn(AllFaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(PointName(info.param.point)) +
                                  (info.param.dropDuplicates ? "WithDuplicateFile" : "Placed") +
                                  (info.param.keyRanges ? "ByKeyRanges" : "") + (info.param.ahead ? "MergingAhead" : "");
                         });

// ---- One failure at each moment of a job

// Where a fault strikes, counted from a progress line on: the first or the last operation of its
// kind there (as a run without faults counts them), once or from then on (a full disk).
// FirstOfAPiece: the input read in pieces side by side, the first read of a task while the input
// is read, the count of a piece (or the piece read on the job's thread beside it): a piece that
// fails is read again record by record, so the job survives a read that fails once there.
enum class Which { First, Last, FirstOfAPiece };
enum class Span { Once, FromThenOn };
// ByCopy: the placing rename fails with EXDEV, as for an output on another file system.
enum class Placing { ByRename, ByCopy };
enum class Result { Reported, Survived };
enum class Left { OldFile, NewFile };
// What a reported failure keeps of the result: nothing, the merged result in the temporary
// directory, or the finished file next to the output.
enum class Kept { Nothing, MergedResult, BesideTheOutput };

struct Moment {
  const char* name;
  bool dropDuplicates;
  const char* options;
  const char* marker;
  FaultPoint point;
  Which which;
  Span span;
  int error;
  Placing placing;
  Result result;
  Left output;  // what a reported failure leaves at the output
  Left dups;
  Kept kept;
};

constexpr const char* kGroup2 = "Merging files 2 - 3 into 4";
constexpr Placing kRename = Placing::ByRename;
constexpr Placing kCopy = Placing::ByCopy;
constexpr Left kOld = Left::OldFile;
constexpr Left kNew = Left::NewFile;
constexpr Kept kNothing = Kept::Nothing;
constexpr Kept kMerged = Kept::MergedResult;
constexpr Kept kBeside = Kept::BesideTheOutput;
const bool kSecondCopyWay = FileCopyWays().size() > 1;

const Moment kMoments[] = {
    {"a run is created", false, "", "Sorting/Writing to file 0...", FaultPoint::Create, Which::First, Span::Once,
     EACCES, kRename, Result::Reported, kOld, kOld, kNothing},
    {"a later run fills the disk", false, "", "Sorting/Writing to file 2...", FaultPoint::Write, Which::First,
     Span::FromThenOn, ENOSPC, kRename, Result::Reported, kOld, kOld, kNothing},
    {"a later run's room is refused", false, "", "Sorting/Writing to file 2...", FaultPoint::Reserve, Which::First,
     Span::Once, ENOSPC, kRename, Result::Reported, kOld, kOld, kNothing},
    {"a piece of the input fails to read once", false, "", "Reading...", FaultPoint::Read, Which::FirstOfAPiece,
     Span::Once, EIO, kRename, Result::Survived, kOld, kOld, kNothing},
    {"the first merge group reads", false, "", "Merging files 0 - 1 into 3", FaultPoint::Read, Which::First,
     Span::Once, EIO, kRename, Result::Reported, kOld, kOld, kNothing},
    {"the second merge group fills the disk", false, "", kGroup2, FaultPoint::Write, Which::First, Span::FromThenOn,
     ENOSPC, kRename, Result::Reported, kOld, kOld, kNothing},
    {"the second merge group's room is refused", false, "", kGroup2, FaultPoint::Reserve, Which::First, Span::Once,
     ENOSPC, kRename, Result::Reported, kOld, kOld, kNothing},
    {"the second merge group deletes an input", false, "", kGroup2, FaultPoint::Remove, Which::First, Span::Once,
     EACCES, kRename, Result::Reported, kOld, kOld, kNothing},
    {"the merged run takes the final name", false, "", kGroup2, FaultPoint::Rename, Which::First, Span::Once, EACCES,
     kRename, Result::Reported, kOld, kOld, kNothing},
    {"placement by rename fails once", false, "", kGroup2, FaultPoint::Rename, Which::Last, Span::Once, EACCES,
     kRename, Result::Survived, kOld, kOld, kNothing},
    {"placement by rename and every rename after it fail", false, "", kGroup2, FaultPoint::Rename, Which::Last,
     Span::FromThenOn, EACCES, kRename, Result::Reported, kOld, kOld, kMerged},
    // Survived where a second way to copy makes the copy again.
    {"placement by copy: one copy fails to write", false, "", kGroup2, FaultPoint::Write, Which::Last, Span::Once, EIO,
     kCopy, kSecondCopyWay ? Result::Survived : Result::Reported, kOld, kOld, kSecondCopyWay ? kNothing : kMerged},
    {"placement by copy: the disk fills", false, "", kGroup2, FaultPoint::Write, Which::Last, Span::FromThenOn,
     ENOSPC, kCopy, Result::Reported, kOld, kOld, kMerged},
    {"placement by copy: no file can be created", false, "", kGroup2, FaultPoint::Create, Which::Last,
     Span::FromThenOn, EACCES, kCopy, Result::Reported, kOld, kOld, kMerged},
    {"placement by copy: the merged file cannot be read", false, "", kGroup2, FaultPoint::Read, Which::Last,
     Span::FromThenOn, EIO, kCopy, Result::Reported, kOld, kOld, kMerged},
    {"header pass fills the disk", false, "/H=1", kFinishing, FaultPoint::Write, Which::First, Span::FromThenOn,
     ENOSPC, kRename, Result::Reported, kOld, kOld, kNothing},
    {"header pass: the new output cannot be renamed into place", false, "/H=1", kFinishing, FaultPoint::Rename,
     Which::First, Span::Once, EACCES, kRename, Result::Reported, kOld, kOld, kBeside},
    {"duplicate pass: the new output cannot be created", true, "", kFinishing, FaultPoint::Create, Which::First,
     Span::Once, EACCES, kRename, Result::Reported, kOld, kOld, kNothing},
    {"duplicate pass: the new duplicate file cannot be created", true, "", kFinishing, FaultPoint::Create,
     Which::Last, Span::Once, EACCES, kRename, Result::Reported, kOld, kOld, kNothing},
    {"duplicate pass fills the disk", true, "", kFinishing, FaultPoint::Write, Which::First, Span::FromThenOn, ENOSPC,
     kRename, Result::Reported, kOld, kOld, kNothing},
    {"duplicate pass: the duplicate file fails to close", true, "", kFinishing, FaultPoint::Close, Which::Last,
     Span::Once, EIO, kRename, Result::Reported, kOld, kOld, kNothing},
    {"duplicate pass: the new output cannot be renamed into place", true, "", kFinishing, FaultPoint::Rename,
     Which::First, Span::Once, EACCES, kRename, Result::Reported, kOld, kOld, kBeside},
    {"duplicate pass: the output is in place, the duplicate file cannot follow", true, "", kFinishing,
     FaultPoint::Rename, Which::Last, Span::Once, EACCES, kRename, Result::Reported, kNew, kOld, kNothing},
};

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

// Fails the first read of a task, once armed (a fault hook is a plain function: statics).
namespace pieceRead {
thread_local int tasks = 0;
std::atomic<bool> armed{false};
int error = 0;
void TaskStarts() { ++tasks; }
void TaskEnds() { --tasks; }
void Read() {
  if (tasks > 0 && armed.exchange(false)) ArmFault(FaultPoint::Read, 1, error);  // this very read
}
void Arm(int errorNumber) {
  error = errorNumber;
  armed = true;
  SetTaskHooks(&TaskStarts, &TaskEnds);
  SetFaultHook(FaultPoint::Read, &Read);
}
}  // namespace pieceRead

class SortJobMoments : public ::testing::TestWithParam<Moment> {
 protected:
  void TearDown() override { DisarmFaults(); }
};

TEST_P(SortJobMoments, AFailureLeavesTheOldFilesOrTheCompleteNewOnes) {
  const Moment& m = GetParam();
  ASSERT_FALSE(m.placing == kCopy && m.point == FaultPoint::Rename) << "one armed fault per kind";
  const Job job(m.dropDuplicates, false, m.options, TKzFileSorter::MergeStart::Decided,
                m.which == Which::FirstOfAPiece ? 4u : 0u);
  const Outcome clean = job.Run(m.point);
  ASSERT_TRUE(clean.succeeded) << clean.error;
  ASSERT_NE(std::find(clean.progress.begin(), clean.progress.end(), m.marker), clean.progress.end()) << m.marker;
  const std::string cleanOutput = ReadWholeFile(job.Output());
  const std::string cleanDups = job.Dups();

  // Runs the job with the placing rename failing as asked and `arm` called at the marker.
  long placingRename = 0;
  const auto runArmed = [&](const std::function<void()>& arm) {
    return job.Run(m.point, [&](const std::string& line) {
      if (line != m.marker) return;
      if (m.placing == kCopy) ArmFault(FaultPoint::Rename, placingRename, EXDEV);
      arm();
    });
  };
  if (m.placing == kCopy) {
    ASSERT_TRUE(runArmed([] { ArmFault(FaultPoint::Rename, 0, 0); }).succeeded);
    // The last rename puts the result over the output, which fails so on another file system.
    placingRename = FaultCount(FaultPoint::Rename);
  }
  const Outcome counted = runArmed([&] { ArmFault(m.point, 0, 0); });
  const long operations = FaultCount(m.point);
  DisarmFaults();
  ASSERT_TRUE(counted.succeeded) << counted.error;
  ASSERT_TRUE(ReadWholeFile(job.Output()) == cleanOutput);
  ASSERT_GE(operations, 1);

  const long nth = m.which == Which::Last ? operations : 1;
  const Outcome run = runArmed([&] {
    if (m.which == Which::FirstOfAPiece) {
      pieceRead::Arm(m.error);
    } else if (m.span == Span::Once) {
      ArmFault(m.point, nth, m.error);
    } else {
      ArmFaultFrom(m.point, nth, m.error);
    }
  });
  DisarmFaults();
  if (m.which == Which::FirstOfAPiece) {
    ASSERT_FALSE(pieceRead::armed) << "no piece was read on a task";
  }

  EXPECT_TRUE(job.InputUnchanged());
  const std::string output = ReadWholeFile(job.Output());
  const std::string dups = job.Dups();
  if (m.result == Result::Survived) {
    ASSERT_TRUE(run.succeeded) << run.error;
    EXPECT_EQ(run.progress, clean.progress);
    EXPECT_TRUE(output == cleanOutput) << "success reported, but the output differs";
    EXPECT_TRUE(dups == cleanDups) << "success reported, but the duplicate file differs";
    EXPECT_EQ(job.Leftovers(run), std::vector<std::string>{});
    return;
  }
  ASSERT_FALSE(run.succeeded);
  EXPECT_FALSE(ReportsSuccess(run));
  // A placement that gives up gives the reason of every way it tried, the failed one's among them.
  EXPECT_NE(Lower(run.error).find(Lower(std::strerror(m.error))), std::string::npos)
      << "the report lacks the reason: " << run.error;
  EXPECT_TRUE(output == (m.output == kOld ? std::string(kPrecious) : cleanOutput))
      << "the output is not the " << (m.output == kOld ? "old" : "new") << " one";
  if (m.dropDuplicates) {
    EXPECT_TRUE(dups == (m.dups == kOld ? std::string(kPreciousDups) : cleanDups))
        << "the duplicate file is not the " << (m.dups == kOld ? "old" : "new") << " one";
  }
  switch (m.kept) {
    case Kept::Nothing:
      EXPECT_EQ(run.kept, "");
      break;
    case Kept::MergedResult:
      EXPECT_EQ(run.kept, job.Temp() + "$Mirdax.tmp");
      break;
    case Kept::BesideTheOutput:
      EXPECT_NE(run.kept.find(".out.txt.mirdax-"), std::string::npos) << run.kept;
      break;
  }
  job.ExpectLeftOnlyTheKeptResult(run, cleanOutput);
}

INSTANTIATE_TEST_SUITE_P(, SortJobMoments, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment>& info) { return TestName(info.param.name); });

}  // namespace
