// What stands beside an output while its replacement is made: where the file system has files
// without a name, nothing until the new file is complete, so that a process killed meanwhile
// leaves nothing there; and the merged result moved next to the output never finds an empty file
// waiting under its private name.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "sort/file_sorter.h"
#include "sort/output_placement.h"
#include "test_support.h"

namespace {

// What the hooks saw; set by a test while no job runs.
struct Watch {
  std::mutex lock;
  std::string dir;              // the output's directory
  bool writing = false;         // the new output is being written
  long looks = 0;                // operations before which the directory was looked at
  std::vector<std::string> seen;  // the new files found beside the output, with their sizes
};
Watch watch;

void NoteSiblings() {
  for (const auto& entry : std::filesystem::directory_iterator(watch.dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".mirdax-") == std::string::npos) continue;
    std::error_code error;
    const auto size = std::filesystem::file_size(entry.path(), error);
    watch.seen.push_back(name + " (" + (error ? "?" : std::to_string(size)) + " bytes)");
  }
}

// Before each write while the output is written: is anything named beside it?
void LookBeforeAWrite() {
  const std::lock_guard<std::mutex> hold(watch.lock);
  if (!watch.writing) return;
  ++watch.looks;
  NoteSiblings();
}

// Before each rename: is anything named beside the output that holds nothing yet?
void LookBeforeARename() {
  const std::lock_guard<std::mutex> hold(watch.lock);
  ++watch.looks;
  for (const auto& entry : std::filesystem::directory_iterator(watch.dir)) {
    const std::string name = entry.path().filename().string();
    std::error_code error;
    if (name.find(".mirdax-") != std::string::npos && std::filesystem::file_size(entry.path(), error) == 0) {
      watch.seen.push_back(name + " (empty)");
    }
  }
}

class BesideTheOutput : public ::testing::Test {
 protected:
  BesideTheOutput() {
    watch.dir = dir_.Path();
    watch.writing = false;
    watch.looks = 0;
    watch.seen.clear();
    WriteWholeFile(Output(), "old output\r\n");
  }
  void TearDown() override { DisarmFaults(); }

  // Whether a file without a name can be made in the scratch directory.
  bool UnnamedFilesWork() const { return File::CreateUnnamed(Output()).IsOpen(); }
  std::string Output() const { return dir_.File("out.txt"); }
  const ScratchDir& Dir() const { return dir_; }

 private:
  ScratchDir dir_;
};

// Both ways a new output is written: by the last pass of a job (a header and duplicates, both
// files replaced), and as the copy of the merged result made when it cannot be moved (another
// file system).
TEST_F(BesideTheOutput, NothingIsNamedWhileTheNewOutputIsWritten) {
  if (!UnnamedFilesWork()) GTEST_SKIP() << "the file system of the scratch directory has no unnamed files";
  std::string input = "header\r\n";
  for (int i = 0; i < 20000; ++i) input += "record " + std::to_string(i % 7000) + "\r\n";
  WriteWholeFile(Dir().File("in.txt"), input);
  WriteWholeFile(Dir().File("dup.txt"), "old duplicates\r\n");
  std::filesystem::create_directory(Dir().File("tmp"));
  const std::string temp = Dir().File("tmp") + PathDelimiter;

  {
    SCOPED_TRACE("the last pass");
    TKzFileSorter sorter;
    sorter.OnProgress = [](const std::string& line) {
      const std::lock_guard<std::mutex> hold(watch.lock);
      if (line == "Processing last file...") watch.writing = true;
    };
    SetFaultHook(FaultPoint::Write, &LookBeforeAWrite);
    sorter.Execute("/M=4096 /H=1 /D=" + Dir().File("dup.txt") + " /T=" + temp + " " + Dir().File("in.txt") + " " +
                   Output());
    DisarmFaults();
    EXPECT_GT(watch.looks, 0) << "the output was never seen being written";
    EXPECT_EQ(watch.seen, std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(Output()).rfind("header\r\nrecord 0\r\nrecord 1\r\n", 0), 0u);
    EXPECT_NE(ReadWholeFile(Dir().File("dup.txt")), "old duplicates\r\n");
  }

  {
    SCOPED_TRACE("the copy from another file system");
    watch.writing = true;
    watch.looks = 0;
    watch.seen.clear();
    const std::string source = temp + "$Mirdax.tmp";
    WriteWholeFile(source, "merged\r\nrecords\r\n");
    ArmFault(FaultPoint::Rename, 1, EXDEV);
    SetFaultHook(FaultPoint::Write, &LookBeforeAWrite);
    ResultPlace result;
    PlaceResult(source, Output(), result);
    DisarmFaults();
    EXPECT_EQ(result.kind, ResultPlace::Kind::Output);
    EXPECT_GT(watch.looks, 0) << "the copy was never seen being written";
    EXPECT_EQ(watch.seen, std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(Output()), "merged\r\nrecords\r\n");
  }
  for (const auto& entry : std::filesystem::directory_iterator(Dir().Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".mirdax-"), std::string::npos) << entry.path();
  }
}

// On one file system the merged result takes the output's name in one rename: nothing is ever made
// beside the output, which a process killed before the rename would leave. On every file system.
TEST_F(BesideTheOutput, TheMergedResultTakesTheOutputsNameInOneRename) {
  const std::string source = Dir().File("$Mirdax.tmp");
  WriteWholeFile(source, "merged\r\nrecords\r\n");
  SetFaultHook(FaultPoint::Rename, &LookBeforeARename);
  ResultPlace result;
  PlaceResult(source, Output(), result);
  DisarmFaults();
  EXPECT_EQ(result.kind, ResultPlace::Kind::Output);
  EXPECT_EQ(watch.looks, 1) << "one rename over the output";
  EXPECT_EQ(watch.seen, std::vector<std::string>{});
  EXPECT_EQ(ReadWholeFile(Output()), "merged\r\nrecords\r\n");
  EXPECT_FALSE(FileExists(source));
  for (const auto& entry : std::filesystem::directory_iterator(Dir().Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".mirdax-"), std::string::npos) << entry.path();
  }
}

}  // namespace
