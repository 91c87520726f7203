// Inputs and directories a job cannot use: each ends the job with one of the program's errors,
// whose message says what went wrong, before any success is reported and without touching an
// existing output.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

const char* const kPrecious = "an output file from an earlier run\r\n";

struct JobFailure {
  std::string className;  // empty when the job finished
  std::string message;
  bool reportedSuccess = false;
};

// Runs a job on the input; onReading runs once the input is open and before its first record.
JobFailure RunJob(const ScratchDir& dir, const std::string& options, const std::function<void()>& onReading = {}) {
  WriteWholeFile(dir.File("out.txt"), kPrecious);
  std::filesystem::create_directory(dir.File("tmp"));
  JobFailure result;
  TKzFileSorter sorter;
  sorter.OnProgress = [&](const std::string& text) {
    if (text == "Reading..." && onReading) onReading();
    if (text.ends_with(" record(s) written.")) result.reportedSuccess = true;
  };
  try {
    sorter.Execute(options + " /T=" + dir.File("tmp") + " " + dir.File("in.txt") + " " + dir.File("out.txt") + " ");
  } catch (const Exception& error) {
    result.className = error.ClassName();
    result.message = error.Message();
  }
  DisarmFaults();
  return result;
}

// Some 300 KB of lines of 1 to 99 bytes, so that the file spans several buffers.
std::string Lines() {
  std::string bytes;
  for (int i = 0; bytes.size() < 300000; ++i) {
    bytes += std::string(static_cast<std::size_t>(1 + i % 99), static_cast<char>('a' + i % 26)) + "\r\n";
  }
  return bytes;
}

// Root opens any file and writes into any directory, so a refused open or create is injected.
TEST(SortJobBadInput, RefusedOpenAndCreateNameTheFileAndTheReason) {
  struct Case {
    const char* name;
    FaultPoint point;
    std::string expected;  // the file the message names
    const char* what;
  };
  ScratchDir dir;
  WriteWholeFile(dir.File("in.txt"), "b\na\n");
  const std::vector<Case> cases = {
      {"unreadable input", FaultPoint::Open, dir.File("in.txt"), "Cannot open file"},
      // The lock on the directory is the first file a job makes there.
      {"temporary directory not writable", FaultPoint::Create, dir.File(std::string("tmp") + PathDelimiter + "$Mirdax.lck"),
       "Cannot create file"},
  };
  for (const Case& c : cases) {
    ArmFault(c.point, 1, EACCES);
    const JobFailure failure = RunJob(dir, "/Q");
    EXPECT_EQ(failure.className, "EInOutError") << c.name;
    EXPECT_EQ(failure.message, std::string(c.what) + " \"" + c.expected + "\": Permission denied") << c.name;
    EXPECT_EQ(ReadWholeFile(dir.File("out.txt")), kPrecious) << c.name;
  }
}

TEST(SortJobBadInput, InputThatShrinksWhileItIsRead) {
  struct Case {
    const char* name;
    const char* options;
    std::string bytes;
    std::uintmax_t cutTo;
  };
  const std::string lines = Lines();
  const std::string fixed(300000, 'x');
  const std::vector<Case> cases = {
      {"lines, emptied", "", lines, 0},
      {"lines, cut at a line end", "", lines, lines.find("\r\n", 100000) + 2},
      {"lines, cut inside a line", "", lines, lines.find("\r\n", 100000) - 5},
      {"lines, cut inside the first block", "", lines, 1000},
      {"fixed records, cut at a record's end", "/F=10", fixed, 100000},
      {"fixed records, cut inside a record", "/F=10", fixed, 100005},
  };
  ScratchDir dir;
  const std::string shrunk = "Cannot read file \"" + dir.File("in.txt") + "\": the file is shorter than when it was opened";
  for (const Case& c : cases) {
    WriteWholeFile(dir.File("in.txt"), c.bytes);
    const auto cut = [&] { std::filesystem::resize_file(dir.File("in.txt"), c.cutTo); };
    const JobFailure failure = RunJob(dir, c.options, cut);
    EXPECT_EQ(failure.className, "EInOutError") << c.name;
    EXPECT_EQ(failure.message, shrunk) << c.name;
    EXPECT_FALSE(failure.reportedSuccess) << c.name;
    EXPECT_EQ(ReadWholeFile(dir.File("out.txt")), kPrecious) << c.name;
  }
}

}  // namespace
