// What both platform layers promise for placing a file over another: identity of files, names
// next to a target, renames that replace, and the directory test.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

TEST(FileIdentity, SameFileThroughDifferentNamesOnly) {
  ScratchDir scratch;
  const std::string d(1, PathDelimiter);
  std::filesystem::create_directory(scratch.File("sub"));
  WriteWholeFile(scratch.File("a.txt"), "a");
  WriteWholeFile(scratch.File("b.txt"), "a");
  struct Case {
    std::string first, second;
    bool same;
  };
  // Different spellings of one path must match, so comparing the strings would not do. A missing
  // file matches nothing, not even itself, since there is no file to identify.
  const Case cases[] = {
      {scratch.File("a.txt"), scratch.File("a.txt"), true},
      {scratch.File("a.txt"), scratch.File("sub") + d + ".." + d + "a.txt", true},
      {scratch.File("a.txt"), scratch.File("b.txt"), false},  // equal bytes are not the same file
      {scratch.File("a.txt"), scratch.File("missing"), false},
      {scratch.File("missing"), scratch.File("missing"), false},
      {scratch.File("sub"), scratch.File("sub") + d + ".", true},
      {scratch.File("sub"), scratch.Path(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameFile(c.first, c.second), c.same) << c.first << " / " << c.second;
}

TEST(FilePath, DirectoryAndNameParts) {
  const std::string d(1, PathDelimiter);
  // The delimiter stays with the directory part, so directory plus name gives the path back
  // unchanged. A path ending in a delimiter has an empty name.
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"out.txt", {"", "out.txt"}},
      {"dir" + d + "out.txt", {"dir" + d, "out.txt"}},
      {d + "out.txt", {d, "out.txt"}},
      {"a" + d + "b" + d, {"a" + d + "b" + d, ""}},
      {"a/b.txt", {"a/", "b.txt"}},  // "/" separates on Windows too
      {"", {"", ""}},
  };
  for (const auto& [path, parts] : cases) {
    EXPECT_EQ(ExtractFileDir(path), parts.first) << path;
    EXPECT_EQ(ExtractFileName(path), parts.second) << path;
  }
}

TEST(SiblingFile, NewEmptyFileNextToTheTargetUnderANameOfItsOwn) {
  ScratchDir scratch;
  const std::string target = scratch.File("out.txt");
  WriteWholeFile(target, "old");
  std::set<std::string> names;
  // The tag given three times shows that siblings of one target and one tag can exist side by
  // side: each call must find a name not yet taken. The set below would hold fewer than five names
  // otherwise.
  for (const char* tag : {"mirdax", "mirdax", "mirdax", "x", "another-tag"}) {
    File claim;
    const std::string path = CreateSiblingFile(target, tag, claim);
#ifndef _WIN32
    EXPECT_TRUE(claim.IsOpen()) << "the file is not claimed while it exists";
#endif
    // The name is a dot, the target's name, a dot, the tag, a dash and six more characters. For
    // the tag "mirdax" the marks take 16 characters and the whole name 22.
    const std::string marks = ".out.txt." + std::string(tag) + "-";
    EXPECT_EQ(ExtractFileDir(path), scratch.Path());
    EXPECT_EQ(ExtractFileName(path).rfind(marks, 0), 0u) << path;
    EXPECT_EQ(ExtractFileName(path).size(), marks.size() + 6) << path;
    EXPECT_EQ(ReadWholeFile(path), "");
    names.insert(path);
  }
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(ReadWholeFile(target), "old");

  // A name at the longest a file system takes is cut short to leave room for the marks. (On
  // Windows the whole path must fit in 260 characters, so no name there comes near that length.)
  if (PathDelimiter == '\\') return;
  // The 250 characters fit by themselves but not with the marks added, so the target's part of the
  // name has to give way, never the tag or the ending.
  const std::string longName = scratch.File(std::string(250, 'n'));
  for (const char* tag : {"mirdax", "x"}) {
    File claim;
    const std::string path = CreateSiblingFile(longName, tag, claim);
    EXPECT_EQ(ExtractFileName(path).size(), 255u) << path;
    // The last 7 characters are the dash and the six after it, and the tag stands right before
    // them. For "mirdax" in a name of 255 it starts at 255 - 7 - 6 = 242.
    EXPECT_EQ(ExtractFileName(path).substr(255 - 7 - std::strlen(tag), std::strlen(tag)), tag) << path;
    EXPECT_EQ(ReadWholeFile(path), "");
  }
}

TEST(SiblingFile, FailureNamesTheTarget) {
  ScratchDir scratch;
  // The directory is never made, so the sibling cannot be created. The message must name the
  // target the caller asked for, not the sibling's made-up name.
  const std::string target = scratch.File("nodir") + PathDelimiter + "out.txt";
  try {
    File claim;
    CreateSiblingFile(target, "mirdax", claim);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create file \"" + target + "\": ", 0), 0u) << e.Message();
  }
}

TEST(RenameReplacing, ReplacesInOneStepAndTellsAnotherFileSystemApart) {
  ScratchDir scratch;
  const std::string from = scratch.File("new"), to = scratch.File("old");
  WriteWholeFile(from, "new");
  WriteWholeFile(to, "old and longer");
  EXPECT_EQ(RenameReplacing(from, to), RenameResult::Done);
  EXPECT_FALSE(FileExists(from));
  EXPECT_EQ(ReadWholeFile(to), "new");

  std::string reason;
  // A rename that fails must leave the old target whole, so its content is read again after the
  // failure.
  EXPECT_EQ(RenameReplacing(scratch.File("missing"), to, &reason), RenameResult::Failed);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(ReadWholeFile(to), "new");

  WriteWholeFile(from, "newer");
  // The injected EXDEV stands in for a second file system, which a test cannot count on having.
  // CrossDevice is kept apart from Failed because a copy can still succeed where a rename cannot,
  // and both files must be untouched for that.
  ArmFault(FaultPoint::Rename, 1, EXDEV);
  EXPECT_EQ(RenameReplacing(from, to), RenameResult::CrossDevice);
  DisarmFaults();
  EXPECT_EQ(ReadWholeFile(to), "new");
  EXPECT_EQ(ReadWholeFile(from), "newer");
}

TEST(DirWritable, ExistingDirectoriesOnly) {
  ScratchDir scratch;
  WriteWholeFile(scratch.File("file.txt"), "x");
  EXPECT_TRUE(DirWritable(scratch.Path()));
  // This holds only while the tests run from a directory they may write to.
  EXPECT_TRUE(DirWritable(""));  // the current directory
  // A refusal must come with a reason for a missing directory and for a path that exists but is a
  // plain file.
  for (const std::string& path : {scratch.File("missing") + PathDelimiter, scratch.File("file.txt")}) {
    std::string reason;
    EXPECT_FALSE(DirWritable(path, &reason)) << path;
    EXPECT_FALSE(reason.empty()) << path;
  }
}

}  // namespace
