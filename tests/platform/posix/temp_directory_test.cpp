// "/T=TMP" on POSIX: TMPDIR when it is set and not empty, else /tmp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "cmdline/sort_parser.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

// Sets TMPDIR for one test and puts the old value back afterwards.
class TmpDirOverride {
 public:
  explicit TmpDirOverride(const std::string& value) {
    // Copied before setenv, which may invalidate the pointer from getenv. If the variable is not
    // set, old_ stays without a value and the destructor unsets it again; a variable set to
    // nothing is put back as empty.
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~TmpDirOverride() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  TmpDirOverride(const TmpDirOverride&) = delete;
  TmpDirOverride& operator=(const TmpDirOverride&) = delete;

 private:
  std::optional<std::string> old_;
};

std::string TempPathOf(const std::string& commandLine) {
  TKzSortParser parser;
  parser.Parse(commandLine);
  return parser.TempPath;
}

TEST(PosixTempDirectory, TmpTakesTmpDirWithATrailingSlash) {
  ScratchDir scratch;
  const std::string dir = scratch.Path();
  // The value is the scratch path without its final slash, so getting dir back shows that the
  // slash was added.
  TmpDirOverride tmpdir(dir.substr(0, dir.size() - 1));
  EXPECT_EQ(SystemTempDirectory(), dir);
  EXPECT_EQ(TempPathOf("/T=TMP in out"), dir);
  // The word TMP is recognised in any mix of cases.
  EXPECT_EQ(TempPathOf("/T=tMp in out"), dir);
}

TEST(PosixTempDirectory, EmptyTmpDirMeansSlashTmp) {
  TmpDirOverride tmpdir("");
  EXPECT_EQ(SystemTempDirectory(), "/tmp/");
}

TEST(PosixTempDirectory, MissingTmpDirIsReportedWithItsSlash) {
  ScratchDir scratch;
  // "gone" is never created. The value has no final slash, yet the message must show the path with
  // one.
  TmpDirOverride tmpdir(scratch.Path() + "gone");
  try {
    TempPathOf("/T=tmp in out");
    FAIL() << "no error";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Message(), "Temporary file path " + scratch.Path() + "gone/ does not exist");
  }
}

}  // namespace
