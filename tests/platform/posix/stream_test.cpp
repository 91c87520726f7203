// POSIX inputs without a known size, read as streams: a FIFO waits for its writer and gives all
// its data, delivered in pieces as a pipe delivers them, as the same records as a file of those
// bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
#include "records/text_file.h"
#include "test_support.h"

namespace {

// Some 3 MB with a final byte 26: many buffers, and a mark that must be skipped at the very end.
std::string StreamBytes() {
  std::string bytes;
  for (int i = 0; bytes.size() < 3000000; ++i) bytes += "line " + std::to_string(i * 7919 % 100003) + "\r\n";
  return bytes + '\x1a';
}

// Writes the bytes into the FIFO on a thread of its own, as the other end of a pipe would, in
// pieces of an odd size so that the reads see partial deliveries.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, const std::string& bytes)
      : thread_([path, bytes] {
          File fifo = File::Create(path);
          constexpr std::size_t kPiece = 4093;
          for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
            fifo.Write(bytes.data() + at, std::min(kPiece, bytes.size() - at));
          }
          fifo.Close();
        }) {}
  ~FifoWriter() { thread_.join(); }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  std::thread thread_;
};

std::vector<std::string> ReadRecords(const std::string& path, ReadMode mode) {
  TKzTextFile file;
  file.Prepare(path, 0, 32768);
  file.OpenRead(EofMarkRule::Skip, mode);
  std::vector<std::string> records;
  while (!file.Eof()) records.emplace_back(file.ReadRecord());
  file.Close();
  return records;
}

TEST(PosixStream, AFifoHasNoKnownSizeAndIsReadAsAStreamToItsEnd) {
  ScratchDir dir;
  const std::string fifo = dir.File("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(FileExists(fifo));
  EXPECT_FALSE(IsSizedFile(fifo));
  EXPECT_FALSE(IsSizedFile("/dev/null"));
  EXPECT_FALSE(IsSizedFile(dir.Path()));

  const std::string bytes = StreamBytes();
  WriteWholeFile(dir.File("in.txt"), bytes);
  const std::vector<std::string> expected = ReadRecords(dir.File("in.txt"), ReadMode::Positioned);
  ASSERT_GT(expected.size(), 200000u);
  std::vector<std::string> streamed;
  {
    FifoWriter writer(fifo, bytes);
    streamed = ReadRecords(fifo, ReadMode::Sequential);
  }
  EXPECT_EQ(streamed, expected);
  // Nothing was copied anywhere.
  EXPECT_FALSE(FileExists(dir.File("$Mirdax.in")));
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
