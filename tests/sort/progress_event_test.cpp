// The progress lines of a job: their texts, and which of them come again and again with the
// figures of how far their phase has come.
#include "sort/progress_event.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

TEST(ReadCountMessage, IsTheCountInDecimalAndTheFixedText) {
  EXPECT_EQ(ReadCountMessage(0), "0 record(s) read.");
  EXPECT_EQ(ReadCountMessage(1000), "1000 record(s) read.");
  EXPECT_EQ(ReadCountMessage(2147483648), "2147483648 record(s) read.");
}

using Kind = ProgressLine::Kind;

std::vector<ProgressLine> LinesOf(const std::string& commandLine, TKzFileSorter::MergeStart merging) {
  std::vector<ProgressLine> lines;
  TKzFileSorter sorter;
  sorter.Merging = merging;
  sorter.OnProgress = [&](const ProgressLine& line) { lines.push_back(line); };
  sorter.Execute(commandLine);
  return lines;
}

Kind KindOfText(const std::string& text) {
  if (text.ends_with(" record(s) read.") && text.find(' ') == text.find(" record(s) read.")) return Kind::ReadCount;
  if (text.starts_with("Sorting/Writing to file ")) return Kind::RunWritten;
  if (text.starts_with("Merging files ")) return Kind::MergeGroup;
  return Kind::Line;
}

// Each line's kind is the one its text names; the reading's figures grow to the input's size,
// the merging's to the bytes of all groups but the last (which is merged while its line shows),
// whether groups were merged ahead or not; the groups merged ahead count from the first line on.
TEST(ProgressLines, TheLinesThatComeAgainCarryHowFarTheirPhaseHasCome) {
  ScratchDir dir;
  std::string bytes;
  for (int i = 0; bytes.size() < 2500000; ++i) bytes += std::to_string((i * 7919) % 100003) + " line\r\n";
  WriteWholeFile(dir.File("in.txt"), bytes);
  std::filesystem::create_directory(dir.File("tmp"));
  const std::string command =
      "/M=1024 /W=2 /T=" + dir.File("tmp") + PathDelimiter + " " + dir.File("in.txt") + " " + dir.File("out.txt");
  std::vector<std::string> texts;
  for (const auto merging : {TKzFileSorter::MergeStart::AfterReading, TKzFileSorter::MergeStart::Ahead}) {
    SCOPED_TRACE(merging == TKzFileSorter::MergeStart::Ahead ? "merging ahead" : "merging after the reading");
    const std::vector<ProgressLine> lines = LinesOf(command, merging);
    std::uint64_t readDone = 0, mergeDone = 0, mergeTotal = 0, lastRead = 0;
    std::size_t groups = 0, runs = 0;
    std::vector<std::string> theseTexts;
    for (const ProgressLine& line : lines) {
      theseTexts.push_back(line.text);
      EXPECT_EQ(line.kind, KindOfText(line.text)) << line.text;
      switch (line.kind) {
        case Kind::ReadCount:
        case Kind::RunWritten:
          EXPECT_EQ(line.total, bytes.size()) << line.text;
          EXPECT_GE(line.done, readDone) << line.text;
          readDone = line.done;
          if (line.kind == Kind::ReadCount) lastRead = line.done;
          runs += line.kind == Kind::RunWritten;
          break;
        case Kind::MergeGroup:
          // The bytes merged so far, the groups merged while the runs were read among them from
          // the first line on: never less than the groups before, never going back.
          if (groups++ == 0) {
            if (merging == TKzFileSorter::MergeStart::AfterReading) {
              EXPECT_EQ(line.done, 0u) << line.text;
            }
            mergeTotal = line.total;
          }
          EXPECT_EQ(line.total, mergeTotal) << line.text;
          EXPECT_GE(line.done, mergeDone) << line.text;
          EXPECT_LT(line.done, line.total) << line.text;
          mergeDone = line.done;
          break;
        case Kind::Line:
          EXPECT_EQ(line.done, 0u) << line.text;
          EXPECT_EQ(line.total, 0u) << line.text;
          break;
      }
    }
    EXPECT_EQ(lastRead, bytes.size()) << "the last read count is not at the input's end";
    ASSERT_GE(runs, 4u);
    ASSERT_GT(groups, 2u);
    // Every group merges its inputs' bytes: the runs' bytes (the input's, each line end CR LF)
    // once per level they pass through, so the cascade's total is more than the input's size.
    EXPECT_GT(mergeTotal, bytes.size());
    if (texts.empty()) {
      texts = theseTexts;
    } else {
      EXPECT_EQ(theseTexts, texts) << "merging ahead changed the lines";
    }
  }
}

#ifndef _WIN32
// A stream's size is known only at its end: its lines give the bytes read, and no total.
TEST(ProgressLines, AStreamInputGivesTheBytesReadWithoutATotal) {
  ScratchDir dir;
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::to_string(i) + "\n";
  const std::string fifo = dir.File("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("tmp"));
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(fd);
  });
  const std::vector<ProgressLine> lines =
      LinesOf("/T=" + dir.File("tmp") + "/ " + fifo + " " + dir.File("out.txt"), TKzFileSorter::MergeStart::Decided);
  writer.join();
  std::vector<std::uint64_t> read;
  for (const ProgressLine& line : lines) {
    if (line.kind != Kind::ReadCount) continue;
    EXPECT_EQ(line.total, 0u) << line.text;
    read.push_back(line.done);
  }
  ASSERT_EQ(read.size(), 5u);
  EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
  EXPECT_EQ(read.back(), bytes.size());
}
#endif

}  // namespace
