// POSIX permission bits, owners and symbolic links around a file that replaces another.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <cerrno>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "sort/output_placement.h"
#include "test_support.h"

namespace {

mode_t ModeOf(const std::string& path) {
  // stat follows a symbolic link, so this is the mode of the file at its end. The mask drops the
  // file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Sets the umask for one test and puts the old one back afterwards.
class UmaskOverride {
 public:
  // umask sets the new mask and returns the old one in a single call. The mask belongs to the
  // whole process, so without the destructor's reset it would reach into the tests that follow.
  explicit UmaskOverride(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskOverride() { ::umask(old_); }
  UmaskOverride(const UmaskOverride&) = delete;
  UmaskOverride& operator=(const UmaskOverride&) = delete;

 private:
  mode_t old_;
};

TEST(PosixFileModes, SiblingIsTheOwnersAloneWhileWritten) {
  ScratchDir scratch;
  // With no mask nothing takes bits away, so 0600 must be what the sibling itself was created
  // with.
  const UmaskOverride noMask(0);
  File claim;
  EXPECT_EQ(ModeOf(CreateSiblingFile(scratch.File("out.txt"), "tag", claim)), 0600u);
}

TEST(PosixFileModes, ReplacementTakesTheModeOfTheReplacedFileOrOfANewFile) {
  ScratchDir scratch;
  const std::string model = scratch.File("model"), path = scratch.File("path");
  WriteWholeFile(model, "m");
  WriteWholeFile(path, "p");
  for (mode_t mode : {0600u, 0640u, 0444u, 0755u}) {
    ASSERT_EQ(::chmod(model.c_str(), mode), 0);
    // The round before left the model's mode on this file. Back at 0600, the check between the two
    // steps can tell whether the bits came too early.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const ReplacedAccess access = AccessOfReplaced(model);
    EXPECT_TRUE(access.replaces);
    // The owner and group go first. Were the bits given first, a wider mode would for a moment
    // apply to the wrong group, and a change of owner can clear set-id bits.
    EXPECT_TRUE(GiveAccess(path, access, AccessPart::OwnerAndGroup));
    EXPECT_EQ(ModeOf(path), 0600u) << "the owner's alone until its permission bits are given";
    EXPECT_TRUE(GiveAccess(path, access, AccessPart::PermissionBits));
    EXPECT_EQ(ModeOf(path), mode);
  }
  std::string reason;
  EXPECT_FALSE(GiveAccess(scratch.File("missing"), AccessOfReplaced(model), AccessPart::All, &reason));
  EXPECT_FALSE(reason.empty());

  // With nothing to replace, the file gets the mode of a newly created one: 0644 under mask 022,
  // 0640 under 027 and 0600 under 077.
  for (mode_t mask : {022u, 027u, 077u}) {
    const UmaskOverride set(mask);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const ReplacedAccess access = AccessOfReplaced(scratch.File("missing"));
    EXPECT_FALSE(access.replaces);
    EXPECT_TRUE(GiveAccess(path, access, AccessPart::All));
    EXPECT_EQ(ModeOf(path), 0666u & ~mask);
  }
}

// The merged result waits for its owner alone, however the placement ends: it takes the output's
// permission bits only once it is the output, or as the copy made next to it.
TEST(PosixFileModes, AResultTakesTheOutputsModeOnlyBesideTheOutput) {
  ScratchDir scratch;
  const UmaskOverride noMask(0);
  const std::string source = scratch.File("$Mirdax.tmp"), output = scratch.File("out.txt");
  WriteWholeFile(output, "old\r\n");
  ASSERT_EQ(::chmod(output.c_str(), 0666), 0);
  for (bool anotherFileSystem : {false, true}) {
    WriteWholeFile(source, "merged\r\n");
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    // Every rename fails, so that nothing is placed: by EXDEV as across file systems (the copies
    // fail to write), or by EACCES.
    ArmFaultFrom(FaultPoint::Rename, 1, anotherFileSystem ? EXDEV : EACCES);
    // Writing fails as well, so that after EXDEV the fallback to a copy cannot succeed either.
    ArmFaultFrom(FaultPoint::Write, 1, ENOSPC);
    ResultPlace result;
    // The place is handed back through the reference, not as a return value, so it can be read
    // after the exception: the result still lies under its source name.
    EXPECT_THROW(PlaceResult(source, output, result), EAbort);
    DisarmFaults();
    EXPECT_EQ(result.kind, ResultPlace::Kind::FinalName);
    EXPECT_EQ(result.path, source);
    EXPECT_EQ(ModeOf(source), 0600u) << anotherFileSystem;
  }
  for (bool anotherFileSystem : {false, true}) {
    WriteWholeFile(source, anotherFileSystem ? "copied\r\n" : "renamed\r\n");
    ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
    // 0664 is neither the source's 0600 nor the 0666 of a new file without a mask, so it can only
    // come from the output being replaced.
    ASSERT_EQ(::chmod(output.c_str(), 0664), 0);
    // Only the first rename fails here, unlike in the loop above, so a later one that puts the
    // copy in place goes through.
    if (anotherFileSystem) ArmFault(FaultPoint::Rename, 1, EXDEV);
    ResultPlace result;
    PlaceResult(source, output, result);
    DisarmFaults();
    EXPECT_EQ(result.kind, ResultPlace::Kind::Output);
    EXPECT_EQ(ModeOf(output), 0664u);
    EXPECT_EQ(ReadWholeFile(output), anotherFileSystem ? "copied\r\n" : "renamed\r\n");
    EXPECT_FALSE(FileExists(source));
  }
}

TEST(PosixFileModes, RootPassesTheOwnerAndGroupOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  ScratchDir scratch;
  const std::string model = scratch.File("model"), path = scratch.File("path");
  WriteWholeFile(model, "m");
  WriteWholeFile(path, "p");
  // Root made both files, so these ids can reach the second file only by being passed on from the
  // model.
  ASSERT_EQ(::chown(model.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(GiveAccess(path, AccessOfReplaced(model), AccessPart::OwnerAndGroup));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
}

TEST(PosixFileModes, WriteAccessOfAnExistingFile) {
  ScratchDir scratch;
  const std::string path = scratch.File("file");
  WriteWholeFile(path, "x");
  // What the process may do and what the bits say are reported apart: at mode 0444 root is still
  // granted access although no write bit is set.
  const bool root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  WriteAccess access = QueryWriteAccess(path);
  EXPECT_TRUE(access.granted);
  EXPECT_TRUE(access.hasWriteBits);
  EXPECT_EQ(access.privileged, root);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  access = QueryWriteAccess(path);
  EXPECT_EQ(access.granted, root);  // root is granted what the bits forbid
  EXPECT_FALSE(access.hasWriteBits);
}

TEST(PosixFinalPath, LinksAreFollowedToTheFileTheyEndAt) {
  ScratchDir scratch;
  const std::string dir = scratch.Path();
  ASSERT_EQ(::mkdir((dir + "sub").c_str(), 0700), 0);
  WriteWholeFile(dir + "sub/data.txt", "x");
  // A relative link target counts from the directory of the link, not from the current one. The
  // chain below adds a second link to follow.
  ASSERT_EQ(::symlink("sub/data.txt", (dir + "relative").c_str()), 0);
  ASSERT_EQ(::symlink("relative", (dir + "chain").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "sub/data.txt").c_str(), (dir + "absolute").c_str()), 0);
  // The link lies in "sub" and its target does not exist, so the answer must be a path in "sub"
  // that nothing has created yet.
  ASSERT_EQ(::symlink("nosuch.txt", (dir + "sub/dangling").c_str()), 0);
  // This link names itself, so following it must stop at some point instead of running forever.
  ASSERT_EQ(::symlink("loop", (dir + "loop").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir + "sub/data.txt", dir + "sub/data.txt"},
      {dir + "relative", dir + "sub/data.txt"},
      {dir + "chain", dir + "sub/data.txt"},
      {dir + "absolute", dir + "sub/data.txt"},
      {dir + "sub/dangling", dir + "sub/nosuch.txt"},  // the file the link names, to be created
      {dir + "missing", dir + "missing"},
      {dir + "loop", dir + "loop"},  // given up on; opening it reports the loop
  };
  for (const auto& [path, final] : cases) EXPECT_EQ(FinalPath(path), final) << path;
}

}  // namespace
