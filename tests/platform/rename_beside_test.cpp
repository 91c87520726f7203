// A file moved next to another under a private name of its own: the name a sibling file has, a
// new one each time, and the file left where it was when the move fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

TEST(RenameBeside, MovesUnderANewSiblingNameEachTime) {
  ScratchDir scratch;
  const std::string target = scratch.File("out.txt");
  WriteWholeFile(target, "old");
  std::set<std::string> names;
  for (int i = 0; i < 5; ++i) {
    const std::string from = scratch.File("from" + std::to_string(i));
    WriteWholeFile(from, "moved " + std::to_string(i));
    std::string to;
    ASSERT_EQ(RenameBeside(from, target, "mirdax", &to), RenameResult::Done);
    EXPECT_FALSE(FileExists(from));
    EXPECT_EQ(ExtractFileDir(to), scratch.Path());
    EXPECT_EQ(ExtractFileName(to).rfind(".out.txt.mirdax-", 0), 0u) << to;
    EXPECT_EQ(ExtractFileName(to).size(), std::string(".out.txt.mirdax-").size() + 6) << to;
    EXPECT_EQ(ReadWholeFile(to), "moved " + std::to_string(i));
    names.insert(to);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(ReadWholeFile(target), "old");
}

TEST(RenameBeside, AFailureLeavesTheFileAndSaysWhy) {
  ScratchDir scratch;
  const std::string from = scratch.File("from");
  WriteWholeFile(from, "stays");
  struct Case {
    int error;
    RenameResult result;
  };
  for (const Case c : {Case{EXDEV, RenameResult::CrossDevice}, Case{EACCES, RenameResult::Failed}}) {
    ArmFault(FaultPoint::Rename, 1, c.error);
    std::string to;
    std::string reason;
    EXPECT_EQ(RenameBeside(from, scratch.File("out.txt"), "mirdax", &to, &reason), c.result);
    DisarmFaults();
    EXPECT_EQ(ExtractFileName(to).rfind(".out.txt.mirdax-", 0), 0u) << "the name tried: " << to;
    EXPECT_EQ(reason, std::strerror(c.error));
    EXPECT_FALSE(FileExists(to));
    EXPECT_EQ(ReadWholeFile(from), "stays");
  }
  // A directory that is not there: the system's own failure.
  std::string to;
  std::string reason;
  EXPECT_EQ(RenameBeside(from, scratch.File("none") + PathDelimiter + "out.txt", "mirdax", &to, &reason),
            RenameResult::Failed);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(ReadWholeFile(from), "stays");
}

}  // namespace
