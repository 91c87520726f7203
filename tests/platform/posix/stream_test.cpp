// POSIX inputs without a known size, read as streams: a FIFO waits for its writer and gives all
// its data; the spool that copies such an input is its owner's alone and follows no planted link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/file_system.h"
#include "sort/input_spool.h"
#include "test_support.h"

namespace {

// Some 3 MB with a final byte 26: more than one block of the copy, and a mark that must stay data.
std::string StreamBytes() {
  std::string bytes;
  for (int i = 0; bytes.size() < 3000000; ++i) bytes += "line " + std::to_string(i * 7919 % 100003) + "\r\n";
  return bytes + '\x1a';
}

// Writes the bytes into the FIFO on a thread of its own, as the other end of a pipe would.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const std::string& bytes)
      : thread_([path, bytes] {
          File fifo = File::Create(path);
          fifo.Write(bytes.data(), bytes.size());
          fifo.Close();
        }) {}
  ~FifoWriter() { thread_.join(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::thread thread_;
};

TEST(PosixStream, AFifoHasNoKnownSizeAndIsSpooledWhole) {
  ScratchDir dir;
  const std::string fifo = dir.File("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(FileExists(fifo));
  EXPECT_FALSE(IsSizedFile(fifo));
  EXPECT_FALSE(IsSizedFile("/dev/null"));
  EXPECT_FALSE(IsSizedFile(dir.Path()));

  const std::string bytes = StreamBytes();
  InputSpool spool;
  std::string spoolName;
  {
    FifoWriter writer(fifo, bytes);
    spoolName = spool.Take(fifo, dir.Path());
  }
  EXPECT_EQ(spoolName, dir.File("$Mirdax.in"));
  EXPECT_EQ(ReadWholeFile(spoolName), bytes);
  struct stat info {};
  ASSERT_EQ(::lstat(spoolName.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(PosixStream, APlantedLinkAtTheSpoolNameIsNotFollowed) {
  ScratchDir dir;
  WriteWholeFile(dir.File("victim"), "precious");
  ASSERT_EQ(::symlink(dir.File("victim").c_str(), dir.File("$Mirdax.in").c_str()), 0);
  WriteWholeFile(dir.File("empty.txt"), "");
  InputSpool spool;
  spool.Take(dir.File("empty.txt"), dir.Path());
  struct stat info {};
  ASSERT_EQ(::lstat(dir.File("$Mirdax.in").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadWholeFile(dir.File("victim")), "precious");
}

TEST(PosixStream, StandardOutputByNameOrByTheSameFile) {
  EXPECT_TRUE(IsStandardOutput("-"));
  EXPECT_TRUE(IsSpecialFile("-"));
  EXPECT_FALSE(IsStandardOutput("./-"));
  EXPECT_FALSE(IsStandardOutput(""));
  struct stat output {};
  struct stat named {};
  if (::fstat(STDOUT_FILENO, &output) == 0 && ::stat("/dev/stdout", &named) == 0) {
    EXPECT_TRUE(IsStandardOutput("/dev/stdout"));
    EXPECT_TRUE(IsStandardOutput("/proc/self/fd/1"));
  }
  ScratchDir dir;
  WriteWholeFile(dir.File("file.txt"), "x");
  EXPECT_FALSE(IsStandardOutput(dir.File("file.txt")));
}

}  // namespace
