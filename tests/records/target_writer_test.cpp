#include "records/target_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/task_group.h"
#include "platform/thread_pool.h"
#include "records/record_writer.h"
#include "test_support.h"

namespace {

constexpr std::int32_t kWindow = 64;
constexpr std::size_t kBlock = 256;

// The records of producer p: from none to several blocks' worth, line records or fixed ones.
std::vector<std::string> RecordsOf(std::size_t p, std::int32_t recordLength) {
  std::vector<std::string> records;
  const std::size_t count = (p * 37) % 90;
  for (std::size_t i = 0; i < count; ++i) {
    std::string r = std::to_string(p) + ":" + std::to_string(i);
    if (recordLength > 0) {
      r.resize(static_cast<std::size_t>(recordLength), '.');
    } else {
      r.append(i % 7, '-');
    }
    records.push_back(r);
  }
  return records;
}

std::string BytesOf(const std::vector<std::string>& records, std::int32_t recordLength) {
  std::string bytes;
  for (const std::string& r : records) bytes += recordLength > 0 ? r : r + "\r\n";
  return bytes;
}

std::thread::id writingThread;
std::atomic<int> writesElsewhere{0};
void NoteWriteThread() {
  if (std::this_thread::get_id() != writingThread) ++writesElsewhere;
}

class TargetWriterTest : public ::testing::Test {
 protected:
  void TearDown() override { DisarmFaults(); }
};

// Whatever order the producers finish in, each one's records land where they belong: at its
// offset, or after every producer before it; every write is made by the thread that runs them,
// also with fewer threads than producers, with the fewest blocks that keep them going, and with
// no thread to be had at all.
TEST_F(TargetWriterTest, EveryProducerLandsInItsPlaceAndOneThreadWrites) {
  struct Case {
    const char* name;
    TargetWriter::Order order;
    std::int32_t recordLength;
    std::size_t producers;
    unsigned threads;
    bool noThreads;
  };
  const Case cases[] = {
      {"at offsets, lines", TargetWriter::Order::AtOffsets, 0, 9, 4, false},
      {"at offsets, fixed", TargetWriter::Order::AtOffsets, 12, 5, 8, false},
      {"at offsets, no thread", TargetWriter::Order::AtOffsets, 0, 6, 4, true},
      {"in order, lines", TargetWriter::Order::InOrder, 0, 13, 3, false},
      {"in order, one thread", TargetWriter::Order::InOrder, 7, 6, 1, false},
      {"in order, no thread", TargetWriter::Order::InOrder, 0, 6, 3, true},
  };
  const ThreadPool pool(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<std::vector<std::string>> records;
    std::vector<std::int64_t> offsets{0};
    std::string expected;
    for (std::size_t p = 0; p < c.producers; ++p) {
      records.push_back(RecordsOf(p, c.recordLength));
      expected += BytesOf(records.back(), c.recordLength);
      offsets.push_back(static_cast<std::int64_t>(expected.size()));
    }
    File file = File::CreateFresh(dir.File("target.tmp"));
    std::size_t blocks = TargetWriter::BlocksFor(c.threads);
    if (c.order == TargetWriter::Order::InOrder) blocks += TargetWriter::kKeptForCurrent;
    TargetWriter target(file, c.order, kBlock, blocks);
    writingThread = std::this_thread::get_id();
    writesElsewhere = 0;
    SetFaultHook(FaultPoint::Write, &NoteWriteThread);
    if (c.noThreads) ArmFaultFrom(FaultPoint::Thread, 1, EAGAIN);
    target.Run(c.producers, c.threads, [&](std::size_t p) {
      RecordWriter writer(target, p, offsets[p], c.recordLength, kWindow);
      // Later producers take their time, so that they finish in another order than they began.
      if (p % 3 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (const std::string& r : records[p]) writer.Write(r);
      writer.Finish();
    });
    DisarmFaults();
    file.Close();
    EXPECT_TRUE(ReadWholeFile(dir.File("target.tmp")) == expected);
    EXPECT_EQ(writesElsewhere.load(), 0) << "a block was written by a producer's thread";
  }
}

// The first failure stops everything; Run raises a write error before any producer's, and of the
// producers' errors the lowest producer's, whichever came first. Producers waiting for a block
// stop too.
TEST_F(TargetWriterTest, TheFirstFailureStopsAllAndTheErrorARunInOrderMeetsIsRaised) {
  struct Case {
    const char* name;
    TargetWriter::Order order;
    std::vector<std::size_t> failing;  // producers that raise after their first records
    long failedWrite;                  // the write that fails, 0: none
    const char* message;
  };
  const Case cases[] = {
      {"a producer fails", TargetWriter::Order::AtOffsets, {5}, 0, "producer 5"},
      {"two fail: the lower one's error", TargetWriter::Order::AtOffsets, {7, 2}, 0, "producer 2"},
      {"a write fails, at offsets", TargetWriter::Order::AtOffsets, {}, 3, "Cannot write file"},
      {"a write fails, in order, producers ahead waiting", TargetWriter::Order::InOrder, {}, 2, "Cannot write file"},
  };
  const ThreadPool pool(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    File file = File::CreateFresh(dir.File("target.tmp"));
    TargetWriter target(file, c.order, kBlock, TargetWriter::BlocksFor(4) + TargetWriter::kKeptForCurrent);
    if (c.failedWrite != 0) ArmFault(FaultPoint::Write, c.failedWrite, EIO);
    std::atomic<int> finished{0};
    try {
      target.Run(10, 4, [&](std::size_t p) {
        RecordWriter writer(target, p, static_cast<std::int64_t>(p) * 100000, 0, kWindow);
        const bool fails = std::find(c.failing.begin(), c.failing.end(), p) != c.failing.end();
        for (int i = 0; i < 200; ++i) {
          // The higher one fails first. The lower one waits before it has filled a block: a producer
          // that waits for a block when the writing stops is stopped, and has not failed.
          if (fails && p == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            RaiseInOutError("producer 2");
          }
          writer.Write("record of producer " + std::to_string(p));
          if (fails && i == 20) RaiseInOutError("producer " + std::to_string(p));
        }
        writer.Finish();
        ++finished;
      });
      ADD_FAILURE() << "nothing raised";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.Message().rfind(c.message, 0), 0u) << error.Message();
    }
    DisarmFaults();
    EXPECT_LT(finished.load(), 10);
    file.Close();
  }
}

}  // namespace
