// A sort job whose output is a stream (here a FIFO, read by a thread as the other end of a pipe
// would): the last merge group writes into it, and everything the job shows is what a file
// output shows: the same bytes, the same progress lines; and at every failure of the last group,
// the same message that the copy of the merged result into the stream gave, with none of the
// job's files left. A FIFO needs POSIX; Windows has "-" only, which the end-to-end suite runs.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

constexpr const char* kLastGroup = "Merging files 2 - 3 into 4";

// About 1.6 MB of output, more than a widened pipe holds: at /M=1024 three runs, which a two-way
// merge takes in two groups.
std::string MakeInput() {
  std::mt19937 random(77);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::uniform_int_distribution<int> length(2, 9);
  std::string bytes;
  for (int i = 0; i < 180000; ++i) {
    for (int n = length(random); n > 0; --n) bytes += static_cast<char>(letter(random));
    bytes += i % 2 == 0 ? "\r\n" : "\n";
  }
  return bytes;
}

// The other end of the FIFO: reads up to `most` bytes, then closes its end.
class FifoReader {
 public:
  FifoReader(std::string path, std::size_t most) : path_(std::move(path)) {
    thread_ = std::thread([this, most] {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      char block[65536];
      while (got_.size() < most) {
        const ssize_t n = ::read(fd, block, std::min(sizeof block, most - got_.size()));
        if (n <= 0) break;
        got_.append(block, static_cast<std::size_t>(n));
      }
      ::close(fd);
      done_ = true;
    });
  }
  // A job that never opened the FIFO leaves the reader waiting in its open: a writer that comes
  // and goes ends that wait with an empty stream. Until the reader is in its open, there is no
  // reader for such a writer to meet, so it tries again.
  std::string Finish() {
    while (!done_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::yield();
    }
    thread_.join();
    return got_;
  }
  ~FifoReader() {
    if (thread_.joinable()) Finish();
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

 private:
  std::string path_;
  std::string got_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

struct Outcome {
  bool succeeded = false;
  bool brokenPipe = false;
  bool interrupted = false;
  std::string error;
  std::vector<std::string> progress;
  std::string streamed;  // what the FIFO's reader got
  long creates = 0;       // files created since the Create count was last armed
  std::int64_t aheadGroups = 0;  // merge groups merged while later runs were read
};

class StreamJob {
 public:
  explicit StreamJob(std::string input = MakeInput()) : input_(std::move(input)) {
    WriteWholeFile(dir_.File("in.txt"), input_);
    EXPECT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
    std::filesystem::create_directory(Temp());
  }

  // Every merge group cut into key ranges on threads of their own, the last one into the stream
  // too, on any machine and at a budget too small for them.
  bool keyRanges = false;

  std::string Fifo() const { return dir_.File("out.fifo"); }
  std::string Temp() const { return dir_.File("tmp") + PathDelimiter; }

  // Runs the job into output (the FIFO unless named), with the reader taking at most `most`
  // bytes; onLine sees each progress line before the job goes on. Merging decides when the first
  // merge groups start.
  Outcome Run(const std::string& options, const std::function<void(const std::string&)>& onLine = nullptr,
              std::size_t most = SIZE_MAX, std::string output = "",
              TKzFileSorter::MergeStart merging = TKzFileSorter::MergeStart::Decided) const {
    const bool toFifo = output.empty();
    if (toFifo) output = Fifo();
    Outcome outcome;
    FifoReader reader(Fifo(), most);
    TKzFileSorter sorter;
    sorter.Merging = merging;
    if (keyRanges) {
      sorter.Merge.ParallelMinimum = 0;
      sorter.Merge.RangeCount = 4;
    }
    sorter.OnProgress = [&](const std::string& text) {
      outcome.progress.push_back(text);
      if (onLine) onLine(text);
    };
    try {
      sorter.Execute("/M=1024 /W=2 " + options + " /T=" + Temp() + " " + dir_.File("in.txt") + " " + output + " ");
      outcome.succeeded = true;
    } catch (const EBrokenPipe& error) {
      outcome.brokenPipe = true;
      outcome.error = error.Message();
    } catch (const Exception& error) {
      outcome.error = error.Message();
    } catch (const EInterrupt&) {
      outcome.interrupted = true;
    }
    outcome.creates = FaultCount(FaultPoint::Create);
    outcome.aheadGroups = sorter.AheadGroups();
    DisarmFaults();
    ForgetInterrupt();
    outcome.streamed = reader.Finish();
    if (!toFifo && outcome.succeeded) outcome.streamed = ReadWholeFile(output);
    return outcome;
  }

  // Every file of the job's own in the temporary directory and beside the output.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const std::string& dir : {Temp(), dir_.Path()}) {
      for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "in.txt" || name == "out.fifo" || name == "out.txt" || name == "tmp") continue;
        left.push_back(dir + name);
      }
    }
    return left;
  }
  bool InputUnchanged() const { return ReadWholeFile(dir_.File("in.txt")) == input_; }
  std::string OutputFile() const { return dir_.File("out.txt"); }

 private:
  ScratchDir dir_;
  std::string input_;
};

// Ignored SIGPIPE, as the program runs: a write to a reader gone is an error, not the end.
class StreamOutput : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override {
    DisarmFaults();
    ::signal(SIGPIPE, previous_);
  }

 private:
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(StreamOutput, GetsTheBytesAndProgressOfAFileOutput) {
  struct Case {
    const char* options;
    const char* lastMerge;  // the last group's progress line, or empty without a merge group
  };
  // With a merge group, without one (a single run), and with the header and duplicate passes,
  // which copy the merged result into the stream.
  const Case cases[] = {{"", kLastGroup}, {"/M=65536", ""}, {"/H=2", kLastGroup}, {"/D", kLastGroup},
                        {"/S=1,2 /C=2,1-", kLastGroup}};
  StreamJob job;
  for (const auto& [c, ranges] : [&] {
         std::vector<std::pair<Case, bool>> all;
         for (bool r : {false, true}) {
           for (const Case& c : cases) all.emplace_back(c, r);
         }
         return all;
       }()) {
    SCOPED_TRACE(std::string(c.options) + (ranges ? " by key ranges" : ""));
    job.keyRanges = ranges;
    const Outcome file = job.Run(c.options, nullptr, SIZE_MAX, job.OutputFile());
    ASSERT_TRUE(file.succeeded) << file.error;
    const Outcome stream = job.Run(c.options);
    ASSERT_TRUE(stream.succeeded) << stream.error;
    EXPECT_TRUE(stream.streamed == file.streamed) << "the stream got other bytes than the file";
    EXPECT_GT(stream.streamed.size(), std::size_t{1} << 20);
    EXPECT_EQ(stream.progress, file.progress);
    EXPECT_EQ(std::count(stream.progress.begin(), stream.progress.end(), std::string(c.lastMerge)),
              *c.lastMerge != '\0' ? 1 : 0);
    std::filesystem::remove(job.OutputFile());
    EXPECT_EQ(job.Leftovers(), std::vector<std::string>{});
  }
}

// When the last run completes a group of run files only, that last group is merged ahead, after
// the reading: its result is a run file like any ahead group's, and the stream still gets it all.
TEST_F(StreamOutput, GetsTheLastGroupMergedAhead) {
  struct Case {
    const char* options;
    const char* lastMerge;
  };
  // Two runs for a two-way merge, three for a three-way one; and through the duplicate and the
  // header pass, which copy the merged result into the stream.
  const Case cases[] = {{"/M=1536", "Merging files 0 - 1 into 2"},
                        {"/M=1024 /W=3", "Merging files 0 - 2 into 3"},
                        {"/M=1536 /D", "Merging files 0 - 1 into 2"},
                        {"/M=1024 /W=3 /H=2", "Merging files 0 - 2 into 3"}};
  constexpr auto kAhead = TKzFileSorter::MergeStart::Ahead;
  const StreamJob job;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const Outcome file = job.Run(c.options, nullptr, SIZE_MAX, job.OutputFile(), kAhead);
    ASSERT_TRUE(file.succeeded) << file.error;
    std::filesystem::remove(job.OutputFile());
    const Outcome stream = job.Run(c.options, nullptr, SIZE_MAX, "", kAhead);
    ASSERT_TRUE(stream.succeeded) << stream.error;
    // The one group, the last, merged ahead.
    EXPECT_EQ(stream.aheadGroups, 1);
    EXPECT_EQ(std::count_if(stream.progress.begin(), stream.progress.end(),
                            [](const std::string& line) { return line.starts_with("Merging files "); }),
              1);
    EXPECT_EQ(std::count(stream.progress.begin(), stream.progress.end(), std::string(c.lastMerge)), 1);
    EXPECT_GT(stream.streamed.size(), std::size_t{1} << 20);
    EXPECT_TRUE(stream.streamed == file.streamed) << "the stream got other bytes than the file: "
                                                  << stream.streamed.size() << " of " << file.streamed.size();
    EXPECT_EQ(stream.progress, file.progress);
    EXPECT_EQ(job.Leftovers(), std::vector<std::string>{});
  }
}

// A failure at the last group: the fault strikes the first operation of its kind after the
// group's progress line, once or from then on (a full disk).
enum class Span { Once, FromThenOn };
enum class Ends { WithError, ByInterrupt };

struct Failure {
  const char* name;
  FaultPoint point;
  Span span;
  int error;
  Ends ends;
  // The report, with <fifo> and <temp> standing for the FIFO's and the temporary directory's
  // paths; only its start is compared where it goes on with the system's words.
  const char* message;
};

const Failure kFailures[] = {
    {"the stream cannot be opened", FaultPoint::Create, Span::Once, EACCES, Ends::WithError,
     "Cannot create file \"<fifo>\": Permission denied"},
    {"the disk fills while the last group writes", FaultPoint::Write, Span::FromThenOn, ENOSPC, Ends::WithError,
     "Cannot write file \"<fifo>\": No space left on device"},
    {"a write into the stream fails", FaultPoint::Write, Span::Once, EIO, Ends::WithError,
     "Cannot write file \"<fifo>\": Input/output error"},
    {"the stream fails to close", FaultPoint::Close, Span::Once, EIO, Ends::WithError,
     "Cannot close file \"<fifo>\": Input/output error"},
    {"an input of the last group cannot be read", FaultPoint::Read, Span::Once, EIO, Ends::WithError,
     "Merge failed: Cannot read file \"<temp>$Mirdax"},
    {"an input of the last group cannot be deleted", FaultPoint::Remove, Span::Once, EACCES, Ends::WithError,
     "Merge failed: cannot delete <temp>$Mirdax"},
    {"an interrupt while the last group writes", FaultPoint::Write, Span::Once, 0, Ends::ByInterrupt, ""},
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

void NoteAnInterrupt() { NoteInterrupt(); }

class StreamOutputFailures : public ::testing::TestWithParam<Failure> {
 protected:
  void SetUp() override { previous_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override {
    DisarmFaults();
    ForgetInterrupt();
    ::signal(SIGPIPE, previous_);
  }

 private:
  void (*previous_)(int) = SIG_DFL;
};

std::string Fill(std::string text, const StreamJob& job) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<fifo>", job.Fifo()}, {"<temp>", job.Temp()}}) {
    const std::size_t at = text.find(mark);
    if (at != std::string::npos) text.replace(at, mark.size(), value);
  }
  return text;
}

TEST_P(StreamOutputFailures, ReportAsTheCopyDidAndLeaveNothing) {
  const Failure& f = GetParam();
  for (bool ranges : {false, true}) {
  SCOPED_TRACE(ranges ? "by key ranges" : "whole");
  StreamJob job;
  job.keyRanges = ranges;
  const Outcome run = job.Run("", [&](const std::string& line) {
    if (line != kLastGroup) return;
    ArmFault(f.point, 0, 0);
    if (f.ends == Ends::ByInterrupt) {
      SetFaultHook(f.point, &NoteAnInterrupt);
    } else if (f.span == Span::Once) {
      ArmFault(f.point, 1, f.error);
    } else {
      ArmFaultFrom(f.point, 1, f.error);
    }
  });
  EXPECT_FALSE(run.succeeded);
  EXPECT_TRUE(job.InputUnchanged());
  EXPECT_EQ(job.Leftovers(), std::vector<std::string>{});
  EXPECT_EQ(std::count(run.progress.begin(), run.progress.end(), std::string(kLastGroup)), 1);
  EXPECT_FALSE(run.progress.back().ends_with(" record(s) written.")) << run.progress.back();
  switch (f.ends) {
    case Ends::WithError:
      EXPECT_FALSE(run.brokenPipe);
      EXPECT_EQ(run.error.rfind(Fill(f.message, job), 0), 0u) << run.error;
      break;
    case Ends::ByInterrupt:
      EXPECT_TRUE(run.interrupted) << run.error;
      break;
  }
  }
}

INSTANTIATE_TEST_SUITE_P(, StreamOutputFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return TestName(info.param.name); });

// A record too short for a field that only the last group meets (the last run's one record) is
// reported before the stream is opened, as when the stream got the finished result: a FIFO
// without a reader does not hold the report up.
TEST_F(StreamOutput, AKeyErrorOfTheLastGroupComesBeforeTheStreamIsOpened) {
  // At /M=1024 a run ends with the record that takes its count past 1,048,576: records of 22
  // bytes count 32 each, so run 0 holds 32,769 of them and run 1 the short one alone.
  std::string input;
  char record[32];
  for (int i = 0; i < 32769; ++i) {
    std::snprintf(record, sizeof record, "record number %08d\n", (i * 7919) % 100000);
    input += record;
  }
  const StreamJob job(input + "short\n");
  const Outcome run = job.Run("/S=8,5", [](const std::string& line) {
    if (line == "Merging files 0 - 1 into 2") ArmFault(FaultPoint::Create, 0, 0);
  });
  EXPECT_FALSE(run.succeeded);
  EXPECT_EQ(run.error, "Illegal sort field: From=8 beyond end of line: \r\nshort");
  EXPECT_EQ(run.progress.back(), "Merging files 0 - 1 into 2");
  EXPECT_EQ(run.creates, 0) << "the stream was opened";
  EXPECT_EQ(run.streamed, "");
  EXPECT_EQ(job.Leftovers(), std::vector<std::string>{});
}

// The reader of the records goes away after a few of them: the job ends as a writer to a closed
// pipe, with nothing of its own left (the result has nobody to go to).
TEST_F(StreamOutput, AReaderThatGoesAwayEndsTheJobAsABrokenPipe) {
  StreamJob job;
  for (const auto& [options, ranges] : {std::pair{"", false}, {"", true}, {"/M=65536", false}}) {
    SCOPED_TRACE(std::string(options) + (ranges ? " by key ranges" : ""));
    job.keyRanges = ranges;
    const Outcome run = job.Run(options, nullptr, 1000);
    EXPECT_TRUE(run.brokenPipe) << run.error;
    EXPECT_EQ(run.streamed.size(), 1000u);
    EXPECT_EQ(job.Leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(job.InputUnchanged());
  }
}

}  // namespace

#endif
