// What a job leaves when it fails: a removal that fails on the way is tried again at the end, and
// a file that still cannot be removed is named, one line each. And what a job refuses at its
// start, before the input is opened: anything under the final name of its temporary directory.
// A name of the merge ahead that is taken already only makes that group wait for its turn.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <future>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

// A dozen runs at the smallest budget, so that with two ways several groups are merged ahead.
std::string SomeLines() {
  std::string bytes;
  for (int i = 0; bytes.size() < 2500000; ++i) bytes += std::to_string((i * 7919) % 100003) + " line\n";
  return bytes;
}

struct Outcome {
  bool succeeded = false;
  std::string error;
  std::vector<std::string> undeleted;
  std::int64_t aheadGroups = 0;
};

class SortJobCleanup : public ::testing::Test {
 protected:
  SortJobCleanup() {
    std::filesystem::create_directory(Temp());
    WriteWholeFile(Input(), SomeLines());
  }
  void TearDown() override { DisarmFaults(); }

  std::string Temp() const { return dir_.File("tmp") + PathDelimiter; }
  std::string Input() const { return dir_.File("in.txt"); }
  std::string Output() const { return dir_.File("out.txt"); }
  std::string Scratch(const char* name) const { return dir_.File(name); }

  Outcome Run(TKzFileSorter::MergeStart merging, const std::string& input = std::string()) const {
    TKzFileSorter sorter;
    sorter.Merging = merging;
    Outcome outcome;
    try {
      sorter.Execute("/M=1024 /W=2 /T=" + Temp() + " " + (input.empty() ? Input() : input) + " " + Output() + " ");
      outcome.succeeded = true;
    } catch (const Exception& e) {
      outcome.error = e.Message();
    }
    outcome.undeleted = sorter.UndeletedFiles;
    outcome.aheadGroups = sorter.AheadGroups();
    return outcome;
  }

  // The entries of the temporary directory but for its lock file.
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Temp())) {
      const std::string name = entry.path().filename().string();
      // Windows keeps the lock file of a temporary directory by design; POSIX removes it.
      if (name != "$Mirdax.lck" || PathDelimiter != '\\') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  ScratchDir dir_;
};

// Counts the removals of a job; from the third on they work again.
std::atomic<int> removals{0};
void FailTwoRemovals() {
  if (++removals == 3) ArmFault(FaultPoint::Remove, 0, 0);
}

// The first group merged ahead cannot delete its first input (the job's first removal), and then
// not its own merged file either: both are removed when the job cleans up, and nothing is named.
TEST_F(SortJobCleanup, AFailedGroupAheadWhoseFileCannotBeRemovedIsRemovedAtTheEnd) {
  removals = 0;
  ArmFaultFrom(FaultPoint::Remove, 1, EACCES);
  SetFaultHook(FaultPoint::Remove, &FailTwoRemovals);
  const Outcome run = Run(TKzFileSorter::MergeStart::Ahead);
  DisarmFaults();
  EXPECT_FALSE(run.succeeded);
  EXPECT_NE(run.error.find("Merge failed: "), std::string::npos) << run.error;
  EXPECT_GE(removals.load(), 3) << "the job's removals were not tried again";
  EXPECT_EQ(run.undeleted, std::vector<std::string>{});
  EXPECT_EQ(TempEntries(), std::vector<std::string>{});
  EXPECT_FALSE(FileExists(Output()));
}

// Where no removal works, each file the job leaves is named once, with the system's reason, and
// nothing else is: the lock file among them where it goes with the lock.
TEST_F(SortJobCleanup, FilesThatCannotBeRemovedEvenAtTheEndAreNamedOneLineEach) {
  for (const auto merging : {TKzFileSorter::MergeStart::Ahead, TKzFileSorter::MergeStart::AfterReading}) {
    SCOPED_TRACE(merging == TKzFileSorter::MergeStart::Ahead ? "merging ahead" : "merging after the reading");
    ArmFaultFrom(FaultPoint::Remove, 1, EACCES);
    const Outcome run = Run(merging);
    DisarmFaults();
    EXPECT_FALSE(run.succeeded);
    std::vector<std::string> named;
    for (const std::string& line : run.undeleted) {
      const std::string head = "Cannot delete file \"" + Temp();
      ASSERT_EQ(line.rfind(head, 0), 0u) << line;
      const std::string tail = std::string("\": ") + std::strerror(EACCES);
      ASSERT_TRUE(line.ends_with(tail)) << line;
      named.push_back(line.substr(head.size(), line.size() - head.size() - tail.size()));
    }
    std::sort(named.begin(), named.end());
    EXPECT_FALSE(named.empty());
    EXPECT_EQ(named, TempEntries());
    for (const std::string& name : TempEntries()) std::filesystem::remove(Temp() + name);
  }
}

// A lock file the job cannot remove once it is done, the output in place or a failure reported:
// it is named with the system's reason, and the job's other files are gone. Windows keeps the
// lock file by design and names nothing.
TEST_F(SortJobCleanup, ALockFileThatStaysIsNamedAfterASuccessAsAfterAFailure) {
  if (PathDelimiter == '\\') GTEST_SKIP() << "the lock file stays by design";
  ASSERT_TRUE(Run(TKzFileSorter::MergeStart::AfterReading).succeeded);
  const std::string sorted = ReadWholeFile(Output());
  const std::string named = "Cannot delete file \"" + Temp() + "$Mirdax.lck\": " + std::strerror(EACCES);
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "after a failure" : "after a success");
    const auto run = [&](long failingRemoval) {
      std::filesystem::remove(Output());
      ArmFault(FaultPoint::Remove, failingRemoval, EACCES);
      if (failing) ArmFault(FaultPoint::Write, 1, ENOSPC);
      const Outcome outcome = Run(TKzFileSorter::MergeStart::AfterReading);
      const long removals = FaultCount(FaultPoint::Remove);
      DisarmFaults();
      EXPECT_EQ(outcome.succeeded, !failing) << outcome.error;
      return std::make_pair(outcome, removals);
    };
    const long lockRemoval = run(0).second;  // the lock file's removal is the last
    const Outcome outcome = run(lockRemoval).first;
    EXPECT_EQ(outcome.undeleted, std::vector<std::string>{named});
    EXPECT_EQ(TempEntries(), std::vector<std::string>{"$Mirdax.lck"});
    EXPECT_EQ(FileExists(Output()), !failing);
    if (!failing) {
      EXPECT_EQ(ReadWholeFile(Output()), sorted);
    }
    std::filesystem::remove(Temp() + "$Mirdax.lck");
  }
}

// A directory, a file of someone else, a link or a FIFO under a merge-ahead name: that group is
// merged at its turn, as on one CPU, and what holds the name stays as it was.
TEST_F(SortJobCleanup, AMergeAheadNameThatIsTakenLeavesThatGroupToItsTurn) {
  ASSERT_TRUE(Run(TKzFileSorter::MergeStart::AfterReading).succeeded);
  const std::string sorted = ReadWholeFile(Output());
  const Outcome ahead = Run(TKzFileSorter::MergeStart::Ahead);
  ASSERT_TRUE(ahead.succeeded) << ahead.error;
  ASSERT_GT(ahead.aheadGroups, 1) << "the case needs several groups merged ahead";

  const std::string taken = Temp() + "$Mirdax0-1.tmp";
  const auto makeDirectory = [&] { std::filesystem::create_directory(taken); };
  const auto makeFile = [&] { WriteWholeFile(taken, "someone else's\n"); };
  std::vector<std::pair<const char*, std::function<void()>>> holders = {{"a directory", makeDirectory},
                                                                        {"a file", makeFile}};
#ifndef _WIN32
  holders.emplace_back("a dangling link", [&] { std::filesystem::create_symlink("nowhere", taken); });
  holders.emplace_back("a FIFO", [&] { ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0) << std::strerror(errno); });
#endif
  for (const auto& [what, make] : holders) {
    SCOPED_TRACE(what);
    make();
    const EntryType type = EntryTypeOf(taken);
    const std::string content = type == EntryType::RegularFile ? ReadWholeFile(taken) : std::string();
    const Outcome run = Run(TKzFileSorter::MergeStart::Ahead);
    EXPECT_TRUE(run.succeeded) << run.error;
    EXPECT_TRUE(ReadWholeFile(Output()) == sorted) << "not the output of a run on one CPU";
    EXPECT_EQ(run.aheadGroups, ahead.aheadGroups - 1) << "only the group whose name is taken waits for its turn";
    EXPECT_EQ(EntryTypeOf(taken), type);
    if (type == EntryType::RegularFile) {
      EXPECT_EQ(ReadWholeFile(taken), content);
    }
    EXPECT_EQ(TempEntries(), std::vector<std::string>{"$Mirdax0-1.tmp"});
    std::filesystem::remove(taken);
  }
}

#ifndef _WIN32
// Refused at once, before the input is opened, in words that say what is under the final name:
// so a FIFO input that no writer ever opens does not hold the refusal up.
TEST_F(SortJobCleanup, AnythingUnderTheFinalNameIsRefusedBeforeTheInputIsOpened) {
  const std::string input = Scratch("in.fifo");
  ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0) << std::strerror(errno);
  const std::string finalName = Temp() + "$Mirdax.tmp";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string message;
  };
  const std::string tail = ", not the sorted result of an earlier run: move it away or delete it, or use another /T=";
  const Case cases[] = {
      {"a result", [&] { WriteWholeFile(finalName, "kept\r\n"); },
       finalName + " is the sorted result of an earlier run that did not finish placing it (without its header " +
           "lines, or with its duplicates, if that run used /H or /D): move it away or delete it (" +
           RemoveCommand(finalName) + "), or use another /T="},
      {"a directory", [&] { std::filesystem::create_directory(finalName); }, finalName + " is a directory" + tail},
      {"a link", [&] { std::filesystem::create_symlink(Input(), finalName); }, finalName + " is a symbolic link" + tail},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(finalName.c_str(), 0600), 0); }, finalName + " is a FIFO" + tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    std::future<Outcome> job = std::async(std::launch::async, [&] { return Run(TKzFileSorter::MergeStart::Decided, input); });
    // A watchdog, not a time limit: a job that waits for a writer of the FIFO is let go by one.
    if (job.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the job opened its input before refusing";
      const int writer = ::open(input.c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
    }
    const Outcome run = job.get();
    EXPECT_FALSE(run.succeeded);
    EXPECT_EQ(run.error, c.message);
    EXPECT_EQ(TempEntries(), std::vector<std::string>{"$Mirdax.tmp"}) << "the refusal touched the temporary directory";
    EXPECT_FALSE(FileExists(Output()));
    std::filesystem::remove(finalName);
  }
}
#endif

}  // namespace
