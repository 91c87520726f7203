// What both platform layers promise about files, paths, the locale and the running program.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/program.h"
#include "test_support.h"

namespace {

TEST(FileSystem, ExistenceOfFilesAndDirectories) {
  ScratchDir scratch;
  const std::string dir = scratch.Path();
  WriteWholeFile(scratch.File("file.txt"), "x");
  struct Case {
    std::string path;
    bool file, directory;
  };
  // A directory is found with or without its trailing delimiter, while a file's name followed by a
  // delimiter is neither a file nor a directory.
  const Case cases[] = {
      {scratch.File("file.txt"), true, false},
      {dir, false, true},
      {RemovePathDelimiter(dir), false, true},
      {scratch.File("missing"), false, false},
      {scratch.File("file.txt") + PathDelimiter, false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(c.path), c.file) << c.path;
    EXPECT_EQ(DirExists(c.path), c.directory) << c.path;
  }
}

TEST(FileSystem, RenameNeverReplaces) {
  ScratchDir scratch;
  const std::string from = scratch.File("from"), to = scratch.File("to"), taken = scratch.File("taken");
  WriteWholeFile(from, "moved");
  WriteWholeFile(taken, "kept");
  std::string reason;
  // The refusal must leave both files as they were: the source still under its name, the taken
  // target with its own content.
  EXPECT_FALSE(RenameNoReplace(from, taken, &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(ReadWholeFile(from), "moved");
  EXPECT_EQ(ReadWholeFile(taken), "kept");

  EXPECT_TRUE(RenameNoReplace(from, to));
  EXPECT_FALSE(FileExists(from));
  EXPECT_EQ(ReadWholeFile(to), "moved");
}

TEST(FileSystem, CopyReplacesAndRemoveReportsAMissingFile) {
  ScratchDir scratch;
  const std::string from = scratch.File("from"), to = scratch.File("to");
  WriteWholeFile(from, "new");
  const std::string missing = scratch.File("missing");
  // With no ways listed the loop below would pass without testing anything.
  ASSERT_FALSE(FileCopyWays().empty());
  for (std::size_t way = 0; way < FileCopyWays().size(); ++way) {
    SCOPED_TRACE("copy way " + std::to_string(way));
    const FileCopy copy = FileCopyWays()[way];
    // The old content is 14 characters and the new one 3, so a copy that wrote over the start
    // without cutting the file would leave a tail and fail the comparison. It is written afresh so
    // that each way starts from the same target.
    WriteWholeFile(to, "old and longer");
    copy(from, to);
    EXPECT_EQ(ReadWholeFile(to), "new");
    try {
      copy(missing, to);
      ADD_FAILURE() << "no error";
    } catch (const EInOutError& e) {
      EXPECT_NE(e.Message().find("\"" + missing + "\""), std::string::npos) << e.Message();
      // The reason is whatever follows the last colon and space. A file name is quoted before it,
      // so the search runs from the end.
      const std::string why = e.Message().substr(e.Message().rfind(": ") + 2);
      EXPECT_FALSE(why.empty()) << e.Message();
    }
  }

  EXPECT_TRUE(RemoveFile(to));
  std::string reason;
  // The file was removed just above, so this second removal meets a missing file and must say so
  // instead of counting it as done.
  EXPECT_FALSE(RemoveFile(to, &reason));
  EXPECT_FALSE(reason.empty());
  // The reason is the last part of a message that adds its own period.
  EXPECT_NE(reason.back(), '.');
  EXPECT_NE(reason.back(), '\n');
}

// A copy that fails on the way names the file it failed on and gives the system's reason.
TEST(FileSystem, ACopyThatFailsSaysWhy) {
  ScratchDir scratch;
  const std::string from = scratch.File("from"), to = scratch.File("to");
  WriteWholeFile(from, "new");
  struct Case {
    FaultPoint point;
    int error;
    std::string names;
  };
  // Faults in opening and reading must name the source, those in creating and writing the target.
  // The two paths differ, so a message that names the wrong one is caught.
  const Case cases[] = {
      {FaultPoint::Open, EACCES, from},
      {FaultPoint::Create, EACCES, to},
      {FaultPoint::Read, EIO, from},
      {FaultPoint::Write, ENOSPC, to},
  };
  for (const FileCopy copy : FileCopyWays()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::strerror(c.error));
      ArmFault(c.point, 1, c.error);
      try {
        copy(from, to);
        ADD_FAILURE() << "no error";
      } catch (const EInOutError& e) {
        EXPECT_NE(e.Message().find("\"" + c.names + "\""), std::string::npos) << e.Message();
        // The closing quote of the name must be followed directly by the system's text, with
        // nothing after it, not even a period.
        EXPECT_TRUE(e.Message().ends_with(std::string("\": ") + std::strerror(c.error))) << e.Message();
      }
      // Disarmed after every case, so that a fault a copy way did not reach cannot strike in the
      // next one.
      DisarmFaults();
    }
  }
}

TEST(FileSystem, TempDirectoryAndSeparators) {
  const std::string temp = SystemTempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), PathDelimiter);
  EXPECT_TRUE(DirExists(temp)) << temp;

  const std::string d(1, PathDelimiter);
  // An empty path stays empty: a lone delimiter would turn the current directory into the root.
  EXPECT_EQ(AddPathDelimiter(""), "");
  EXPECT_EQ(AddPathDelimiter("a"), "a" + d);
  EXPECT_EQ(AddPathDelimiter("a" + d), "a" + d);
  // Only one delimiter is taken off, even where two stand at the end.
  EXPECT_EQ(RemovePathDelimiter("a" + d + d), "a" + d);
  EXPECT_EQ(RemovePathDelimiter("a"), "a");
}

TEST(PlatformFile, ReadersAndWritersShareAFile) {
  ScratchDir scratch;
  const std::string path = scratch.File("shared");
  File writer = File::Create(path);
  writer.Write("abc", 3);
  // The writer is still open here, so both readers must be let in beside it, and the bytes written
  // must be visible before it closes.
  File reader = File::OpenRead(path);
  File second = File::OpenRead(path);
  char got[4] = {};
  // Four bytes are asked for and three exist, so the read returns the short count instead of
  // failing.
  EXPECT_EQ(reader.Read(got, sizeof got), 3u);
  EXPECT_EQ(std::string(got, 3), "abc");
  writer.Close();
  reader.Close();
  second.Close();
}

// Room set aside changes nothing a reader sees; room the disk cannot give is refused as a write
// there would be, and so is the reservation's injected fault.
TEST(PlatformFile, RoomSetAsideLeavesTheSizeAndARefusalIsAWriteFailure) {
  ScratchDir scratch;
  const std::string path = scratch.File("reserved");
  File file = File::CreateFresh(path);
  // One mebibyte is set aside, yet the size stays 0 and then follows only the 3 bytes written.
  file.Reserve(std::int64_t{1} << 20);
  EXPECT_EQ(file.Size(), 0);
  file.Write("abc", 3);
  EXPECT_EQ(file.Size(), 3);
  // Gives true only for an EInOutError, whose text must read like that of a failed write. An
  // exception of another type passes through and fails the test.
  const auto refused = [&](std::int64_t bytes) {
    try {
      file.Reserve(bytes);
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message().rfind("Cannot write file \"" + path + "\": ", 0), 0u) << e.Message();
      return true;
    }
    return false;
  };
#ifdef __linux__
  // Where the file system sets room aside at all.
  if (::fallocate(static_cast<int>(file.NativeHandle()), FALLOC_FL_KEEP_SIZE, 0, 4096) == 0) {
    // Reached only when the probe above could set 4096 bytes aside; a file system without that
    // feature has nothing to refuse. The probe keeps the file's size, so the content check at the
    // end still holds.
    EXPECT_TRUE(refused(std::int64_t{1} << 62)) << "more room than any disk has";
  }
#endif
  // The injected fault refuses even one byte, so the refusal is tested on file systems where the
  // probe fails too.
  ArmFault(FaultPoint::Reserve, 1, ENOSPC);
  EXPECT_TRUE(refused(1));
  DisarmFaults();
  file.Close();
  EXPECT_EQ(ReadWholeFile(path), "abc");
}

TEST(PlatformFile, ADirectoryIsNoFileToRead) {
  ScratchDir scratch;
  try {
    // On POSIX a plain open for reading succeeds on a directory, so OpenRead has to find this out
    // and refuse by itself.
    File::OpenRead(RemovePathDelimiter(scratch.Path()));
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + RemovePathDelimiter(scratch.Path()) + "\": ", 0), 0u)
        << e.Message();
  }
}

TEST(PlatformLocale, ThousandsAreGroupedByTheLocaleSeparator) {
  // The expected texts are built from whatever the locale gives, which may be more than one byte
  // long. The cases lie on both sides of the first group, 999 and 1000, and end at the largest
  // 32-bit value.
  const std::string s = ThousandsSeparator();
  ASSERT_FALSE(s.empty());
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1" + s + "000"}, {33554432, "33" + s + "554" + s + "432"},
      {4294967295u, "4" + s + "294" + s + "967" + s + "295"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatThousands(value), text);
}

TEST(PlatformLocale, AsciiLettersAreUpperCasedAndNothingElseBelow128) {
  for (int b = 0; b < 128; ++b) {
    // For example, 'a' is 97 and becomes 65, while the bytes just outside the range, 96 and 123,
    // stay as they are. Bytes from 128 up depend on the locale and are left out.
    const int expected = b >= 'a' && b <= 'z' ? b - 32 : b;
    EXPECT_EQ(LocaleUpperByte(static_cast<unsigned char>(b)), expected) << b;
  }
}

TEST(PlatformProgram, NameWithoutDirectoryAndAddressWithinTheImage) {
  // With no program path passed in, the name has to come from the system. Only its beginning is
  // compared, which leaves room for an extension.
  const std::string name = ProgramFileName(nullptr, "a name the system does not need");
  EXPECT_EQ(name.rfind("mirdax_tests", 0), 0u) << name;
  EXPECT_EQ(name.find(PathDelimiter), std::string::npos) << name;

  // Relative to the image start, code lies in the first megabytes, whatever the load address.
  const std::uintptr_t offset = ImageRelativeAddress(reinterpret_cast<const void*>(&FormatThousands));
  EXPECT_GT(offset, 0u);
  // The bound is 256 MiB. In a 64-bit program loaded at a random address, an absolute address
  // would normally lie far above it.
  EXPECT_LT(offset, std::uintptr_t{1} << 28);
}

}  // namespace
