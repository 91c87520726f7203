// A new file without a name: invisible in its directory until it is complete, then named like a
// sibling file, for its owner alone; one that is never named leaves nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

class UnnamedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!File::CreateUnnamed(Target()).IsOpen()) GTEST_SKIP() << "no unnamed files on this file system";
    WriteWholeFile(Target(), "old");
  }
  std::string Target() const { return scratch_.File("out.txt"); }
  const ScratchDir& Scratch() const { return scratch_; }

 private:
  ScratchDir scratch_;
};

TEST_F(UnnamedFile, ShowsNowhereUntilNamedAndThenUnderASiblingName) {
  const mode_t mask = ::umask(0);
  std::set<std::string> names;
  for (const std::string& target : {Target(), Scratch().File(std::string(250, 'n'))}) {
    for (int i = 0; i < 3; ++i) {
      File file = File::CreateUnnamed(target);
      ASSERT_TRUE(file.IsOpen());
      file.Write("complete", 8);
      const std::vector<std::string> before = Entries(Scratch().Path());
      EXPECT_EQ(before, std::vector<std::string>{"out.txt"});
      const std::string path = NameSiblingFile(file, target, "mirdax");
      file.Close();
      const std::string name = ExtractFileName(path);
      EXPECT_EQ(ExtractFileDir(path), Scratch().Path());
      if (target == Target()) {
        EXPECT_EQ(name.rfind(".out.txt.mirdax-", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string(".out.txt.mirdax-").size() + 6) << name;
      } else {
        EXPECT_EQ(name.size(), 255u) << name;  // cut short, as a created sibling is
        EXPECT_EQ(name.substr(255 - 13, 7), "mirdax-") << name;
      }
      EXPECT_EQ(ReadWholeFile(path), "complete");
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u) << "the new file is its owner's alone until it takes its place";
      names.insert(path);
      std::filesystem::remove(path);
    }
  }
  ::umask(mask);
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(ReadWholeFile(Target()), "old");
}

TEST_F(UnnamedFile, OneNeverNamedLeavesNothing) {
  {
    File file = File::CreateUnnamed(Target());
    File second = file.Duplicate();
    second.Write("partial", 7);
    second.Close();
  }
  EXPECT_EQ(Entries(Scratch().Path()), std::vector<std::string>{"out.txt"});
}

// Each failure names the file the new one is for.
TEST_F(UnnamedFile, FailuresNameTheTarget) {
  const std::string gone = Scratch().File("gone") + PathDelimiter + "out.txt";
  try {
    File::CreateUnnamed(gone);
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create file \"" + gone + "\": ", 0), 0u) << e.Message();
  }
  // The directory goes while the file in it has no name: it cannot take one there.
  std::filesystem::create_directory(Scratch().File("gone"));
  File file = File::CreateUnnamed(gone);
  ASSERT_TRUE(file.IsOpen());
  std::filesystem::remove(Scratch().File("gone"));
  try {
    NameSiblingFile(file, gone, "mirdax");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create file \"" + gone + "\": ", 0), 0u) << e.Message();
  }
}

}  // namespace
