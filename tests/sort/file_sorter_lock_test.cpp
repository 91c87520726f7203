// The temporary directory is a job's own from before its first file there until its last is gone:
// a job that waits for another's lock and is interrupted touches none of that job's files, and
// the cleanup of an interrupted job runs while it still holds the lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

std::map<std::string, std::string> FilesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
  }
  return files;
}

// Enough lines for a dozen runs at the smallest budget, and so several merge groups.
std::string ManyLines() {
  std::string bytes;
  for (int i = 0; bytes.size() < 2500000; ++i) bytes += std::to_string((i * 7919) % 100003) + " line\n";
  return bytes;
}

class SortJobLock : public ::testing::Test {
 protected:
  SortJobLock() {
    std::filesystem::create_directory(Temp());
    WriteWholeFile(dir_.File("in.txt"), ManyLines());
  }
  void TearDown() override {
    DisarmFaults();
    ForgetInterrupt();
  }
  std::string Temp() const { return dir_.File("tmp") + PathDelimiter; }
  std::string CommandLine() const {
    return "/M=1024 /T=" + Temp() + " " + dir_.File("in.txt") + " " + dir_.File("out.txt") + " ";
  }

 private:
  ScratchDir dir_;
};

TEST_F(SortJobLock, AJobInterruptedWhileItWaitsLeavesTheFilesOfTheJobItWaitsFor) {
  // The job that holds the directory: its lock, its run files, its merged result, and a
  // $Mirdax.in (an older version's copy of its input).
  const DirectoryLock held = DirectoryLock::Acquire(Temp() + "$Mirdax.lck", [] {});
  for (const char* name : {"$Mirdax0.tmp", "$Mirdax1.tmp", "$Mirdax.in", "$Mirdax.tmp"}) {
    WriteWholeFile(Temp() + name, std::string("a file of the other job: ") + name + "\r\n");
  }
  const auto before = FilesIn(Temp());

  TKzFileSorter sorter;
  bool waited = false;
  sorter.OnProgress = [&](const std::string& text) {
    if (!text.starts_with("Waiting for another Mirdax run using ")) return;
    waited = true;
    NoteInterrupt();
  };
  EXPECT_THROW(sorter.Execute(CommandLine()), EInterrupt);
  EXPECT_TRUE(waited);
  EXPECT_EQ(FilesIn(Temp()), before);
  EXPECT_EQ(sorter.KeptResult, "");
}

TEST_F(SortJobLock, AJobThatWaitsSaysSoThroughProgressOrUnderQuietThroughItsOwnEvent) {
  const DirectoryLock held = DirectoryLock::Acquire(Temp() + "$Mirdax.lck", [] {});
  const std::string waiting = "Waiting for another Mirdax run using " + Temp() + "...";
  for (const char* options : {"", "/Q "}) {
    TKzFileSorter sorter;
    std::vector<std::string> progress;
    std::vector<std::string> quiet;
    // The interrupt ends the wait, which would otherwise last as long as the lock above.
    sorter.OnProgress = [&](const std::string& text) {
      progress.push_back(text);
      if (text == waiting) NoteInterrupt();
    };
    sorter.OnQuietWait = [&](const std::string& text) {
      quiet.push_back(text);
      NoteInterrupt();
    };
    EXPECT_THROW(sorter.Execute(options + CommandLine()), EInterrupt) << options;
    ForgetInterrupt();
    const bool isQuiet = options[0] != '\0';
    EXPECT_EQ(progress, isQuiet ? std::vector<std::string>{} : std::vector<std::string>{waiting}) << options;
    EXPECT_EQ(quiet, isQuiet ? std::vector<std::string>{waiting} : std::vector<std::string>{}) << options;
  }
}

// Set by the hook below, which runs before every removal of a file.
std::string lockPath;
int removals = 0;
int removalsUnlocked = 0;

struct LockIsTaken {};

void CountRemovalWithoutTheLock() {
  ++removals;
  try {
    const DirectoryLock probe = DirectoryLock::Acquire(lockPath, [] { throw LockIsTaken{}; });
    ++removalsUnlocked;
  } catch (const LockIsTaken&) {
  }
}

TEST_F(SortJobLock, TheCleanupAfterAnInterruptRunsWhileTheDirectoryIsStillLocked) {
  lockPath = Temp() + "$Mirdax.lck";
  removals = removalsUnlocked = 0;
  TKzFileSorter sorter;
  sorter.OnProgress = [&](const std::string& text) {
    // Every run is there, and the merge's first target is begun: the cleanup has files to remove.
    if (!text.starts_with("Merging files 0 - 4 into ")) return;
    SetFaultHook(FaultPoint::Remove, &CountRemovalWithoutTheLock);
    NoteInterrupt();
  };
  EXPECT_THROW(sorter.Execute(CommandLine()), EInterrupt);
  EXPECT_GT(removals, 0);
  EXPECT_EQ(removalsUnlocked, 0);
  auto left = FilesIn(Temp());
#ifdef _WIN32
  left.erase("$Mirdax.lck");  // Windows keeps it, empty
#endif
  EXPECT_TRUE(left.empty()) << left.size() << " files left";
}

}  // namespace
