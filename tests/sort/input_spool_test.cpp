// The spool of an input without a known size: what is copied, where, and that the copy never
// outlives the job, also after a failure.
#include "sort/input_spool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

TEST(InputSpool, AFileOfKnownSizeIsReadWhereItIs) {
  ScratchDir dir;
  WriteWholeFile(dir.File("in.txt"), "b\na\n");
  InputSpool spool;
  EXPECT_EQ(spool.Take(dir.File("in.txt"), dir.Path()), dir.File("in.txt"));
  EXPECT_FALSE(FileExists(dir.File("$Mirdax.in")));
}

TEST(InputSpool, AFileWithoutASizeIsCopiedIntoTheTemporaryDirectoryAndRemoved) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("tmp"));
  const std::string tempPath = dir.File("tmp") + PathDelimiter;
  const std::string spoolName = tempPath + "$Mirdax.in";
  // A file of size 0 may be a /proc file that shows its data only when read.
  WriteWholeFile(dir.File("empty.txt"), "");
  WriteWholeFile(spoolName, "left from an earlier run");
  {
    InputSpool spool;
    EXPECT_EQ(spool.Take(dir.File("empty.txt"), tempPath), spoolName);
    EXPECT_EQ(ReadWholeFile(spoolName), "");
    spool.Remove();
    EXPECT_FALSE(FileExists(spoolName));
  }
  {
    InputSpool spool;
    spool.Take(dir.File("empty.txt"), tempPath);
    EXPECT_TRUE(FileExists(spoolName));
  }
  EXPECT_FALSE(FileExists(spoolName)) << "the spool goes with its object";
  EXPECT_EQ(ReadWholeFile(dir.File("empty.txt")), "");
}

TEST(InputSpool, AFailedCopyLeavesNoSpool) {
  struct Case {
    FaultPoint point;
    const char* what;
  };
  const Case cases[] = {
      {FaultPoint::Open, "Cannot open file"},
      {FaultPoint::Create, "Cannot create file"},
      {FaultPoint::Read, "Cannot read file"},
      {FaultPoint::Close, "Cannot close file"},
  };
  ScratchDir dir;
  WriteWholeFile(dir.File("empty.txt"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      InputSpool spool;
      ArmFault(c.point, 1, EACCES);
      spool.Take(dir.File("empty.txt"), dir.Path());
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message().rfind(c.what, 0), 0u) << e.Message();
    }
    DisarmFaults();
    EXPECT_FALSE(FileExists(dir.File("$Mirdax.in")));
  }
}

}  // namespace
