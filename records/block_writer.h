// Writes blocks to a file on a thread of its own, one block at a time, so that the system's copy
// of one block overlaps with the filling of the next. An error of a block is raised by the next
// call after it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/file.h"

class BlockWriter {
 public:
  explicit BlockWriter(File& file) : file_(file) {}
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Waits until the previous block is written (raising its error), then starts writing this one.
  // The bytes must stay untouched until the next Submit or Wait returns.
  void Submit(const char* data, std::size_t size);
  // Waits until every submitted block is written; raises the first error.
  void Wait();

 private:
  void Loop();
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  File& file_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool pending_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
};
