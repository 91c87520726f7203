#include "records/record_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

// Writers at offsets share one file: each writes exactly its stretch, whatever order they finish
// in, with a staging area smaller than what it writes so that its stretch goes out in several
// positioned writes.
TEST(RecordWriterAtOffset, EachWriterFillsItsOwnStretch) {
  struct Case {
    const char* name;
    std::int32_t recordLength;
    std::vector<std::string> stretches[3];
    std::string bytes;
  };
  const std::string many(3000, 'm');
  std::vector<std::string> manyRecords(40, many);
  std::string manyBytes;
  for (const std::string& r : manyRecords) manyBytes += r + "\r\n";
  const Case cases[] = {
      {"lines", 0, {{"a", "bb"}, {}, {"", "c"}}, "a\r\nbb\r\n\r\nc\r\n"},
      {"fixed", 2, {{"aa"}, {"bb", "cc"}, {"dd"}}, "aabbccdd"},
      {"stretches of many stages", 0, {manyRecords, {"x"}, manyRecords}, manyBytes + "x\r\n" + manyBytes},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    File file = File::CreateFresh(dir.File("target.tmp"));
    std::int64_t offsets[3] = {};
    for (int s = 1; s < 3; ++s) {
      std::int64_t size = 0;
      for (const std::string& r : c.stretches[s - 1]) size += static_cast<std::int64_t>(r.size()) + (c.recordLength ? 0 : 2);
      offsets[s] = offsets[s - 1] + size;
    }
    {
      RecordWriter writers[3] = {{file, offsets[0], c.recordLength, 8192, 8192},
                                 {file, offsets[1], c.recordLength, 8192, 8192},
                                 {file, offsets[2], c.recordLength, 8192, 8192}};
      for (int s = 2; s >= 0; --s) {
        for (const std::string& r : c.stretches[s]) writers[s].Write(r);
      }
      for (int s : {1, 2, 0}) writers[s].Finish();
    }
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir.File("target.tmp")), c.bytes) << c.name;
    RemoveFile(dir.File("target.tmp"));
  }
}

TEST(RecordWriterAtOffset, AFailedWriteIsRaisedByFinish) {
  ScratchDir dir;
  File file = File::CreateFresh(dir.File("target.tmp"));
  RecordWriter writer(file, 100, 0, 8192, 8192);
  for (int i = 0; i < 10000; ++i) writer.Write("record");
  ArmFault(FaultPoint::Write, 1, ENOSPC);
  EXPECT_THROW(writer.Finish(), EInOutError);
  DisarmFaults();
}

// A writer that goes without Finish or Abandon while no error of its own time unwinds is a
// program error in every build; one that goes with an error raised after it was made is not.
struct DropsAWriter {
  File& file;
  bool finish;
  ~DropsAWriter() {
    RecordWriter writer(file, 0, 8192);
    writer.Write("late");
    if (finish) writer.Finish();
  }
};

TEST(RecordWriterDeathTest, GoingWithoutFinishIsAProgramError) {
  ScratchDir dir;
  File file = File::CreateFresh(dir.File("out.txt"));
  EXPECT_DEATH({ RecordWriter writer(file, 0, 8192); }, "went without Finish or Abandon");
  EXPECT_DEATH(
      {
        RecordWriter writer(file, 0, 8192);
        writer.Write("never written");
      },
      "went without Finish or Abandon");
  // Made and dropped while an older error unwinds: that error is not the writer's.
  EXPECT_DEATH(
      {
        try {
          DropsAWriter dropper(file, false);
          RaiseInOutError("an older error");
        } catch (const EInOutError&) {
        }
      },
      "went without Finish or Abandon");

  try {
    DropsAWriter finisher(file, true);
    RecordWriter unwound(file, 0, 8192);
    unwound.Write("dropped with the error");
    RaiseInOutError("an error of the caller");
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "an error of the caller");
  }
  file.Close();
  EXPECT_EQ(ReadWholeFile(dir.File("out.txt")), "late\r\n");
}

}  // namespace
