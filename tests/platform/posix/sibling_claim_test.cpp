// New files beside a target, claimed by their maker while they exist: a later run removes those
// whose maker is gone, leaves another run's live ones alone, and names those it cannot tell.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

TEST(SiblingClaims, OnlyFilesNobodyClaimsAreRemovedAndTheUndecidedAreNamed) {
  ScratchDir scratch;
  const std::string target = scratch.File("out.txt");
  WriteWholeFile(target, "old");
  // A run that died left these: a complete result, and an empty file just made.
  const std::string dead = scratch.File(".out.txt.mirdax-Ab3dE9");
  const std::string deadEmpty = scratch.File(".out.txt.mirdax-000000");
  WriteWholeFile(dead, "complete result\r\n");
  WriteWholeFile(deadEmpty, "");
  // Live ones of other runs: made with a name, and made unnamed and named at the end.
  File claim;
  const std::string live = CreateSiblingFile(target, "mirdax", claim);
  File unnamed = File::CreateUnnamed(target);
  const std::string liveNamed = unnamed.IsOpen() ? NameSiblingFile(unnamed, target, "mirdax") : std::string();
  // Not of the pattern: another target, another tag, other marks, the target itself.
  const std::vector<std::string> others = {scratch.File(".out.txt.other-Ab3dE9"), scratch.File(".dups.txt.mirdax-Ab3dE9"),
                                           scratch.File(".out.txt.mirdax-Ab3dE"), scratch.File(".out.txt.mirdax-Ab3dE9x"),
                                           scratch.File(".out.txt.mirdax-Ab3d.9"), scratch.File("out.txt.mirdax-Ab3dE9")};
  for (const std::string& other : others) WriteWholeFile(other, "not ours");
  // Something no run makes under such a name.
  const std::string directory = scratch.File(".out.txt.mirdax-dir000");
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);

  EXPECT_EQ(RemoveUnclaimedSiblings(target, "mirdax"), std::vector<std::string>{directory});
  EXPECT_FALSE(FileExists(dead));
  EXPECT_FALSE(FileExists(deadEmpty));
  EXPECT_TRUE(FileExists(live));
  if (!liveNamed.empty()) {
    EXPECT_TRUE(FileExists(liveNamed));
  }
  for (const std::string& other : others) EXPECT_EQ(ReadWholeFile(other), "not ours") << other;
  EXPECT_EQ(ReadWholeFile(target), "old");

  // Their makers end: the claims go with them.
  claim = File();
  unnamed = File();
  EXPECT_EQ(RemoveUnclaimedSiblings(target, "mirdax"), std::vector<std::string>{directory});
  EXPECT_FALSE(FileExists(live));
  if (!liveNamed.empty()) {
    EXPECT_FALSE(FileExists(liveNamed));
  }
}

TEST(SiblingClaims, AFileThisProcessMayNotOpenIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file";
  ScratchDir scratch;
  const std::string target = scratch.File("out.txt");
  const std::string closed = scratch.File(".out.txt.mirdax-zzzzzz");
  WriteWholeFile(closed, "another user's");
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
  EXPECT_EQ(RemoveUnclaimedSiblings(target, "mirdax"), std::vector<std::string>{closed});
  EXPECT_TRUE(FileExists(closed));
}

}  // namespace
