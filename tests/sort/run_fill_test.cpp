// A file read in pieces side by side fills the runs that reading it record by record fills: the same
// lines in the same order (each with the input's bytes taken so far), the same run boundaries, the
// same output, and an error at the same record, after the same lines.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "sort/file_sorter.h"
#include "test_support.h"

namespace {

constexpr char kMark = 26;

struct Job {
  std::vector<std::string> lines;  // each progress line with the bytes it says are read
  std::string error;
  std::string output;
  std::int64_t runs = 0;
  bool operator==(const Job&) const = default;
};

void PrintTo(const Job& job, std::ostream* out) {
  *out << job.lines.size() << " lines, " << job.runs << " runs, " << job.output.size() << " bytes out, error \""
       << job.error << '"';
}

// The input as a file, or through a FIFO, which is read as a stream.
enum class Input { File, Stream };

// onLine sees each progress line with the input's name before the job goes on.
using LineHook = std::function<void(const std::string& line, const std::string& input)>;

Job Sort(const std::string& input, const std::string& options, unsigned pieces, std::int64_t pieceSize,
         Input way = Input::File, const LineHook& onLine = nullptr) {
  ScratchDir dir;
  std::thread writer;
  std::string name = dir.File("in.txt");
  if (way == Input::File) {
    WriteWholeFile(name, input);
  } else {
#ifndef _WIN32
    name = dir.File("in.fifo");
    EXPECT_EQ(::mkfifo(name.c_str(), 0600), 0);
    writer = std::thread([&input, name] {
      const int fd = ::open(name.c_str(), O_WRONLY);
      for (std::size_t done = 0; fd >= 0 && done < input.size();) {
        const ssize_t put = ::write(fd, input.data() + done, input.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      if (fd >= 0) ::close(fd);
    });
#endif
  }
  TKzFileSorter sorter;
  sorter.Threads = 4;
  sorter.ReadPieces = pieces;
  sorter.ReadPieceSize = pieceSize;
  Job job;
  sorter.OnProgress = [&job, &onLine, &name](const ProgressLine& line) {
    job.lines.push_back(line.text + " @" + std::to_string(line.done) + "/" + std::to_string(line.total));
    if (onLine) onLine(line.text, name);
  };
  try {
    sorter.Execute(options + " /T=" + dir.Path() + " " + name + " " + dir.File("out.txt"));
    job.output = ReadWholeFile(dir.File("out.txt"));
  } catch (const Exception& e) {
    job.error = e.Message();
  }
#ifndef _WIN32
  if (writer.joinable()) {
    // A job that stopped early leaves the FIFO's writer blocked: a reader that takes the rest
    // lets it finish.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      char sink[65536];
      while (::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    }
    writer.join();
  }
#endif
  job.runs = sorter.RunCount;
  // The clock's lines differ from run to run.
  std::erase_if(job.lines, [](const std::string& line) { return line.starts_with("Elapsed time"); });
  return job;
}

// Records of 0 to maxLength bytes with every kind of line end, blank ones among them.
std::string MixedLines(std::size_t bytes, int maxLength, unsigned seed) {
  std::mt19937 random(seed);
  const char* const ends[] = {"\r\n", "\n", "\r", "\n\r"};
  std::string text;
  while (text.size() < bytes) {
    const int length = static_cast<int>(random() % static_cast<unsigned>(maxLength + 1));
    if (random() % 9 == 0) {
      text.append(static_cast<std::size_t>(length % 4), ' ');
    } else {
      for (int i = 0; i < length; ++i) text += static_cast<char>('!' + random() % 90);
    }
    text += ends[random() % 4];
  }
  return text;
}

TEST(RunFillPieces, GiveTheRunsAndLinesOfReadingOneByOne) {
  const std::string mixed = MixedLines(1400000, 120, 7);
  std::string fixed;
  for (int i = 0; fixed.size() < 1300000; ++i) fixed += (std::to_string((i * 7919) % 100003) + "           ").substr(0, 12);
  // A stretch of line ends that pair up two ways holds no cut; a line longer than the buffer
  // stops the reading at its record.
  const std::string pairs = mixed.substr(0, 700000) + std::string(30000, '\n') + std::string(20000, '\r') +
                            "\r\n\n\r" + mixed.substr(700000);
  const std::string longLine = mixed.substr(0, 1100000) + "\n" + std::string(40000, 'x') + "\n" + mixed.substr(0, 1000);
  // Records that count 16 bytes each fill the budget of 1 MiB exactly, so the record after that
  // ends the run; behind 463 header lines it is the 66,000th read, which was just reported.
  std::string exact;
  for (int i = 0; exact.size() < 1200000; ++i) exact += (std::to_string((i * 7919) % 100003) + "      ").substr(0, 6);
  std::string shortLines;
  for (int i = 0; shortLines.size() < 900000; ++i) shortLines += std::to_string((i * 31) % 997) + "\n";
  struct Case {
    const char* name;
    std::string input;
    const char* options;
    const char* error;
  };
  const Case cases[] = {
      {"mixed line ends, a final mark", mixed + kMark, "/M=1024", ""},
      {"blank records dropped", mixed, "/M=1024 /B", ""},
      {"header lines", mixed, "/M=1024 /H=3", ""},
      {"fixed-length records, a final mark", fixed + kMark, "/M=1024 /F=12", ""},
      {"a stretch of line ends", pairs, "/M=1024", ""},
      {"a line longer than the buffer", longLine, "/M=1024", "Not a text file or line exceeds buffer size"},
      {"short lines, a last one without its line end", shortLines + "last", "/M=1024", ""},
      {"one run", mixed, "/M=8192", ""},
      {"records that fill the budget exactly", exact, "/M=1024 /F=6 /H=463", ""},
      {"less than a stream's first read", mixed.substr(0, 600000) + kMark, "/M=1024", ""},
  };
  std::vector<Input> ways = {Input::File};
#ifndef _WIN32
  ways.push_back(Input::Stream);
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    for (const Input way : ways) {
      SCOPED_TRACE(way == Input::File ? "a file" : "a stream");
      const Job oneByOne = Sort(c.input, c.options, 1, 0, way);
      ASSERT_GT(oneByOne.lines.size(), 10u);
      ASSERT_EQ(oneByOne.error, c.error);
      // A stream's lines give no size; its records are the file's.
      if (way == Input::File) output = oneByOne.output;
      EXPECT_TRUE(oneByOne.output == output);
      const std::pair<unsigned, std::int64_t> splits[] = {{2, 3000}, {5, 3000}, {5, 40000}};
      for (const auto& [pieces, pieceSize] : splits) {
        EXPECT_EQ(Sort(c.input, c.options, pieces, pieceSize, way), oneByOne)
            << pieces << " pieces of " << pieceSize << " bytes";
      }
    }
  }
}

// A file input is the bytes it held when it was opened: bytes appended while it is read are not
// sorted, whether its last line has a line end or not, and however it is cut into pieces; a file
// that loses bytes it had is reported as such, after the lines of the records read before, and
// leaves nothing. The change comes at the first line, with the reading under way.
TEST(RunFillPieces, AFileThatGrowsOrShrinksWhileReadIsTheFileAsOpened) {
  const std::string lines = MixedLines(1300000, 120, 11);
  // The file's end at a piece's end of the smallest pieces, and a byte after it; each with and
  // without a line end at its very end.
  const std::int64_t piece = 3000;
  std::vector<std::string> inputs;
  for (const std::int64_t extra : {std::int64_t{0}, std::int64_t{1}}) {
    std::string text = lines.substr(0, static_cast<std::size_t>(400 * piece + extra));
    text.back() = 'z';
    inputs.push_back(text);
    text.back() = '\n';
    inputs.push_back(text);
  }
  const std::pair<unsigned, std::int64_t> splits[] = {{1, 0}, {2, piece}, {5, piece}, {5, 40000}};
  const auto atFirstLine = [](const std::function<void(const std::string&)>& change) {
    return [change, done = false](const std::string& line, const std::string& input) mutable {
      if (!done && line.ends_with(" record(s) read.")) {
        done = true;
        change(input);
      }
    };
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(std::to_string(input.size()) + " bytes, ending in " + (input.back() == '\n' ? "a line end" : "a record"));
    const Job unchanged = Sort(input, "/M=1024", 1, 0);
    ASSERT_EQ(unchanged.error, "");
    ASSERT_GT(unchanged.runs, 1);
    for (const auto& [pieces, pieceSize] : splits) {
      SCOPED_TRACE(std::to_string(pieces) + " pieces of " + std::to_string(pieceSize) + " bytes");
      const auto grow = atFirstLine([](const std::string& name) {
        AppendToFile(name, "tail of the last line\nmore\n" + std::string(70000, 'y') + "\n");
      });
      EXPECT_EQ(Sort(input, "/M=1024", pieces, pieceSize, Input::File, grow), unchanged);

      std::string shrunk;
      const auto shrink = atFirstLine([&shrunk](const std::string& name) {
        shrunk = name;
        std::filesystem::resize_file(name, std::filesystem::file_size(name) / 2);
      });
      const Job cut = Sort(input, "/M=1024", pieces, pieceSize, Input::File, shrink);
      EXPECT_EQ(cut.error, "Cannot read file \"" + shrunk + "\": the file is shorter than when it was opened");
      EXPECT_EQ(cut.output, "");
      ASSERT_LE(cut.lines.size(), unchanged.lines.size());
      EXPECT_TRUE(std::equal(cut.lines.begin(), cut.lines.end(), unchanged.lines.begin()))
          << "the lines before the report are not the unchanged file's first ones";
    }
  }
}

// A piece whose count fails is read again record by record, which reports every thousandth record
// before the one that fails: the count still says where the bad line is. The pieces are set here,
// so that the input is cut on any number of CPUs.
TEST(RunFillPieces, APieceThatFailsIsReadAgainRecordByRecord) {
  constexpr int kRecords = 200000;
  std::string input;
  for (int i = 0; i < kRecords; ++i) input += std::to_string(100000 + (i * 7919) % 100000) + "\n";
  input += std::string(50000, 'x') + "\n" + "after\n";
  for (const std::int64_t pieceSize : {std::int64_t{3000}, std::int64_t{64} << 10}) {
    SCOPED_TRACE(std::to_string(pieceSize) + "-byte pieces");
    const Job job = Sort(input, "/M=65536", 4, pieceSize);
    EXPECT_EQ(job.error, "Not a text file or line exceeds buffer size");
    std::vector<std::string> counts;
    for (const std::string& line : job.lines) {
      if (line.find(" record(s) read.") != std::string::npos) counts.push_back(line.substr(0, line.find(' ')));
    }
    std::vector<std::string> expected;
    for (int n = 1000; n <= kRecords; n += 1000) expected.push_back(std::to_string(n));
    EXPECT_EQ(counts, expected);
  }
}

}  // namespace
