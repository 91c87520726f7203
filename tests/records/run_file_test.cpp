#include "records/run_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "test_support.h"

namespace {

const std::string kNotText = "Not a text file or line exceeds buffer size";

struct Reading {
  std::vector<std::string> records;
  std::string error;
  bool operator==(const Reading&) const = default;
};

void PrintTo(const Reading& reading, std::ostream* out) {
  *out << reading.records.size() << " records, error \"" << reading.error << '"';
}

Reading ReadAll(RecordReader& reader) {
  Reading reading;
  try {
    while (!reader.Eof()) reading.records.emplace_back(reader.ReadRecord());
  } catch (const EInOutError& error) {
    reading.error = error.Message();
  }
  return reading;
}

// Bytes begin..end of the file, read with the given buffer by the run files' split or by the
// general one.
Reading ReadRange(File& file, std::int64_t begin, std::int64_t end, std::int32_t bufferSize, LineEnds lineEnds) {
  RecordReader reader(file, begin, end, 0, bufferSize, kRunFileMarkRule, lineEnds);
  return ReadAll(reader);
}

// Records of every length up to longest, of every byte but CR and LF: byte 26 too, which in a run
// file is data, also as the file's last record.
std::vector<std::string> RandomRecords(std::size_t count, std::size_t longest, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> records;
  for (std::size_t i = 0; i < count; ++i) {
    std::string record(random() % (longest + 1), '\0');
    for (char& byte : record) {
      do {
        byte = static_cast<char>(random() % 256);
      } while (byte == kCr || byte == kLf);
    }
    records.push_back(record);
  }
  records.push_back(std::string(1, kEofMark));
  return records;
}

std::string RunFileBytes(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& record : records) bytes += record + "\r\n";
  return bytes;
}

TEST(RunFileReading, GivesTheRecordsWrittenWhereverTheBufferAndTheStretchesEnd) {
  ScratchDir dir;
  const std::string path = dir.File("run.tmp");
  const std::vector<std::string> records = RandomRecords(400, 300, 7);
  const std::string bytes = RunFileBytes(records);
  WriteWholeFile(path, bytes);
  File file = File::OpenRead(path);
  const auto size = static_cast<std::int64_t>(bytes.size());
  // Buffers from the smallest on, so that every record's CR LF falls at some buffer's end, split
  // between two buffers too; one as large as a record with its CR LF leaves no room to spare.
  for (const std::int32_t bufferSize : {302, 303, 304, 317, 331, 512, 4099}) {
    EXPECT_EQ(ReadRange(file, 0, size, bufferSize, kRunFileLineEnds), (Reading{records, ""}))
        << "buffer " << bufferSize;
  }
  // Stretches from record starts, as the key ranges read them.
  std::vector<std::int64_t> starts = {0};
  for (const std::string& record : records) {
    starts.push_back(starts.back() + static_cast<std::int64_t>(record.size()) + 2);
  }
  for (const std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{133}}) {
    const std::size_t to = records.size() - from / 2;
    RunFileRangeReader reader(file, starts[from], starts[to], 0);
    const std::vector<std::string> expected(records.begin() + static_cast<std::ptrdiff_t>(from),
                                            records.begin() + static_cast<std::ptrdiff_t>(to));
    EXPECT_EQ(ReadAll(reader), (Reading{expected, ""})) << "records " << from << " to " << to;
  }
  // A whole run file, as the merge opens one.
  TKzTextFile whole;
  OpenRunFile(whole, path, 0);
  EXPECT_EQ(ReadAll(whole.Reader()), (Reading{records, ""}));
  whole.Close();
}

TEST(RunFileReading, RecordsAsLongAsTheBufferAllowsCrossEveryBufferEnd) {
  ScratchDir dir;
  const std::string path = dir.File("run.tmp");
  // The longest record a run file's buffer takes, after records that shift it against the
  // buffer's end by one byte each time.
  const std::string longest(kRecordBufferSize - 2, 'x');
  std::vector<std::string> records;
  for (int shift = 0; shift < 5; ++shift) {
    records.push_back(std::string(static_cast<std::size_t>(shift), 'a'));
    records.push_back(longest);
  }
  WriteWholeFile(path, RunFileBytes(records));
  TKzTextFile whole;
  OpenRunFile(whole, path, 0);
  EXPECT_EQ(ReadAll(whole.Reader()), (Reading{records, ""}));
  whole.Close();

  // One byte more cannot be read while more of the file follows, as the general split says too.
  WriteWholeFile(path, RunFileBytes({"a", longest + "y", "b"}));
  TKzTextFile tooLong;
  OpenRunFile(tooLong, path, 0);
  EXPECT_EQ(ReadAll(tooLong.Reader()), (Reading{{"a"}, kNotText}));
  tooLong.Close();
}

TEST(RunFileReading, ARecordWithoutItsCrLfIsADamagedRunFile) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> before;  // the records read before the damage
  };
  const std::string tail(40, 't');
  const std::vector<Case> cases = {
      {"an LF without its CR", "ab\r\ncd\nef\r\n", {"ab"}},
      {"an LF that starts a record", "ab\r\n\nef\r\n", {"ab"}},
      {"an LF at the file's start", "\nab\r\n", {}},
      {"bytes after the last CR LF", "ab\r\ncd", {"ab"}},
      {"a CR that ends the file", "ab\r\ncd\r", {"ab"}},
      {"an LF without its CR after a long record", tail + "\r\n" + tail + "\n" + tail + "\r\n", {tail}},
  };
  ScratchDir dir;
  const std::string path = dir.File("run.tmp");
  for (const Case& c : cases) {
    WriteWholeFile(path, c.bytes);
    File file = File::OpenRead(path);
    const auto size = static_cast<std::int64_t>(c.bytes.size());
    // Every buffer end before, at and after the fault.
    for (std::int32_t bufferSize = kMinBufferSize; bufferSize < kMinBufferSize + 3; ++bufferSize) {
      EXPECT_EQ(ReadRange(file, 0, size, bufferSize, kRunFileLineEnds),
                (Reading{c.before, RecordReader::kRunFileDamaged}))
          << c.what << ", buffer " << bufferSize;
    }
    RunFileRangeReader reader(file, 0, size, 0);
    EXPECT_EQ(ReadAll(reader), (Reading{c.before, RecordReader::kRunFileDamaged}))
        << c.what << ", a key range's reader";
  }
  // The faults met at a buffer's end: the damaged record straddles a refill.
  for (std::int32_t cut = 245; cut <= kMinBufferSize + 2; ++cut) {
    const std::string first(static_cast<std::size_t>(cut), 'a');
    const std::string bytes = first + "\r\n" + "cd\nef\r\n";
    WriteWholeFile(path, bytes);
    File file = File::OpenRead(path);
    EXPECT_EQ(ReadRange(file, 0, static_cast<std::int64_t>(bytes.size()), kMinBufferSize + 4, kRunFileLineEnds),
              (Reading{{first}, RecordReader::kRunFileDamaged}))
        << "first record " << cut << " bytes";
  }
}

}  // namespace
