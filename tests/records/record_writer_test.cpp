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

TEST(RecordWriter, AFailedWriteIsRaisedByFinish) {
  ScratchDir dir;
  File file = File::CreateFresh(dir.File("target.tmp"));
  RecordWriter writer(file, 0, 8192);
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
