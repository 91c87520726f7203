// Writes records to an open file: each line record followed by CR LF, fixed-length
// records byte for byte. Records are gathered in a window of the buffer size that moves through a
// larger staging area, so a record is never split between two buffers while the file gets a few
// large writes; a worker thread, started with the writer, writes one staging area while the next
// one fills, from the file's current position on (a created file, a device). One of several
// producers of a file (a stretch of a run, a key range of a merge) fills the blocks of the file's
// one TargetWriter instead, and hands each full one back to it with its offset.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/file.h"
#include "platform/task_group.h"
#include "records/target_writer.h"

class RecordWriter {
 public:
  // Writes at the file's position (file must outlive the writer), each line record followed by
  // CR LF, through two staging areas of kDefaultStageSize bytes.
  RecordWriter(File& file, std::int32_t recordLength, std::int32_t bufferSize);
  // Producer producer of target's file, from offset on: its staging areas are target's blocks, at
  // least the buffer size each.
  RecordWriter(TargetWriter& target, std::size_t producer, std::int64_t offset, std::int32_t recordLength,
               std::int32_t bufferSize);

  // Big enough that the system sees few writes, small enough that two of them per open file cost
  // little against the memory budget (not tuned).
  static constexpr std::size_t kDefaultStageSize = std::size_t{1} << 20;
  // A writer must be finished or abandoned before it goes. One that goes otherwise, while no
  // error raised since its construction unwinds, would lose data silently: a program error, which
  // ends the process with a message in every build.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // A record and, for line records, the line end after it.
  void Write(std::string_view record);
  // Writes all that is held and waits until the file has it; raises the first write error.
  void Finish();
  // Drops what is not yet written, after an error: the file is not complete anyway.
  void Abandon() noexcept;
  // From now on, adds the bytes taken to counter as they move on to the file, a window at a time
  // (never per record), so that other threads can watch the writer's progress.
  void CountInto(std::atomic<std::uint64_t>* counter) noexcept { counter_ = counter; }

 private:
  void Put(std::string_view text, std::string_view lineEnd);
  void EndWindow();
  void Submit();
  void WriteOut(const char* data, std::size_t size);
  void WorkerLoop();
  void StopWorker() noexcept;

  File* const file_;
  TargetWriter* const target_ = nullptr;
  const std::size_t producer_ = 0;
  std::int64_t offset_ = 0;  // a producer's next file offset
  const std::int32_t recordLength_;
  const std::int32_t bufferSize_;
  // Errors unwinding when the writer was made: more of them at its end means it goes with one.
  const int uncaughtAtStart_;

  // The window is stage_[stageUsed_ .. stageUsed_ + windowUsed_): bytes not yet moved on.
  std::unique_ptr<char[]> areas_;  // a writer's own two staging areas; a producer's come from its target
  char* stage_ = nullptr;
  char* spare_ = nullptr;  // the other staging area, being written while stage_ fills
  std::size_t stageSize_;
  std::size_t stageUsed_ = 0;
  std::size_t windowUsed_ = 0;
  bool done_ = false;
  std::atomic<std::uint64_t>* counter_ = nullptr;

  // The worker's hand-over, guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* pendingData_ = nullptr;
  std::size_t pendingSize_ = 0;
  bool pending_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  bool threaded_ = false;
  // Declared last, so that it waits for the worker before anything the worker uses goes.
  TaskGroup worker_;
};
