#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/locale.h"
#include "test_support.h"

namespace {

TEST(FileSystem, ExistenceTestsTellFilesFromDirectories) {
  ScratchDir dir;
  WriteWholeFile(dir.File("a.txt"), "a");
  EXPECT_TRUE(FileExists(dir.File("a.txt")));
  EXPECT_FALSE(FileExists(dir.File("missing.txt")));
  EXPECT_FALSE(FileExists(RemovePathDelimiter(dir.Path()))) << "a directory is no file";
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(DirExists(dir.Path()));
  EXPECT_TRUE(DirExists(RemovePathDelimiter(dir.Path())));
  EXPECT_FALSE(DirExists(dir.File("a.txt")));
  EXPECT_FALSE(DirExists(""));
  EXPECT_FALSE(IsSpecialFile(dir.File("a.txt")));
  EXPECT_FALSE(IsSpecialFile(dir.Path()));
}

TEST(FileSystem, RenameNeverReplacesAnExistingFile) {
  ScratchDir dir;
  WriteWholeFile(dir.File("from"), "new");
  WriteWholeFile(dir.File("to"), "old");
  std::string reason;
  EXPECT_FALSE(RenameNoReplace(dir.File("from"), dir.File("to"), &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(ReadWholeFile(dir.File("to")), "old");
  EXPECT_EQ(ReadWholeFile(dir.File("from")), "new");

  EXPECT_TRUE(RenameNoReplace(dir.File("from"), dir.File("fresh")));
  EXPECT_EQ(ReadWholeFile(dir.File("fresh")), "new");
  EXPECT_FALSE(FileExists(dir.File("from")));
}

TEST(FileSystem, RemoveAndCopy) {
  ScratchDir dir;
  WriteWholeFile(dir.File("src"), std::string(3 << 20, 'z') + "end");
  WriteWholeFile(dir.File("dst"), "longer old content that must go");
  EXPECT_TRUE(SystemCopyFile(dir.File("src"), dir.File("dst")));
  EXPECT_EQ(ReadWholeFile(dir.File("dst")), ReadWholeFile(dir.File("src")));
  EXPECT_FALSE(SystemCopyFile(dir.File("nothing"), dir.File("dst2")));
  EXPECT_TRUE(RemoveFile(dir.File("src")));
  std::string reason;
  EXPECT_FALSE(RemoveFile(dir.File("src"), &reason));
  EXPECT_FALSE(reason.empty());
}

TEST(Paths, DelimiterAddedAndRemovedOnce) {
  const std::string d(1, PathDelimiter);
  EXPECT_EQ(AddPathDelimiter(""), "");
  EXPECT_EQ(AddPathDelimiter("tmp"), "tmp" + d);
  EXPECT_EQ(AddPathDelimiter("tmp" + d), "tmp" + d);
  EXPECT_EQ(RemovePathDelimiter("tmp" + d + d), "tmp" + d);
  EXPECT_EQ(RemovePathDelimiter("tmp"), "tmp");
  EXPECT_EQ(RemovePathDelimiter(""), "");
}

TEST(Locale, ThousandsAreGroupedInThrees) {
  // The tests run in the C locale, which defines no separator: a comma stands in.
  EXPECT_EQ(FormatThousands(0), "0");
  EXPECT_EQ(FormatThousands(999), "999");
  EXPECT_EQ(FormatThousands(1000), "1,000");
  EXPECT_EQ(FormatThousands(33554432), "33,554,432");
  EXPECT_EQ(FormatThousands(4294966272u), "4,294,966,272");
}

}  // namespace
