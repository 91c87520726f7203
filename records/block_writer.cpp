/*
 * Passes blocks one at a time to a writer thread: pending_ stays true from Submit until Loop has
 * tried the write, and mutex_ guards the state they share.
 */
#include "records/block_writer.h"

#include <utility>

BlockWriter::~BlockWriter() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BlockWriter::Submit(const char* data, std::size_t size) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    WaitIdle(lock);
    // Clearing error_ raises it once; the block passed to this call is then not queued.
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    data_ = data;
    size_ = size;
    pending_ = true;
  }
  // Started by the first block, so an unused writer has no thread to join.
  if (!thread_.joinable()) thread_ = std::thread(&BlockWriter::Loop, this);
  changed_.notify_all();
}

void BlockWriter::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitIdle(lock);
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void BlockWriter::WaitIdle(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !pending_; });
}

void BlockWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stop_; });
    if (!pending_) return;
    const char* data = data_;
    const std::size_t size = size_;
    // The write runs unlocked; pending_, still true, keeps Submit from replacing the block.
    lock.unlock();
    std::exception_ptr error;
    try {
      file_.Write(data, size);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
    pending_ = false;
    changed_.notify_all();
  }
}
