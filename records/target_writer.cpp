#include "records/target_writer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/task_group.h"
#include "platform/thread_tick.h"

namespace {

// Raised in a producer once Run stops after an error elsewhere: the producer unwinds without a word.
struct Stopped {};

// How long the writing thread waits for a block before it looks at the interrupt note and its tick.
constexpr std::chrono::milliseconds kLook{100};

}  // namespace

TargetWriter::TargetWriter(File& file, Order order, std::size_t blockSize, std::size_t blocks)
    : file_(file), order_(order), blockSize_(blockSize) {
  const std::size_t count = std::max<std::size_t>(blocks, order == Order::InOrder ? kKeptForCurrent + 1 : 1);
  storage_ = std::make_unique_for_overwrite<char[]>(count * blockSize_);
  free_.reserve(count);
  pending_.reserve(count);
  for (std::size_t b = 0; b < count; ++b) free_.push_back(storage_.get() + b * blockSize_);
}

void TargetWriter::Run(std::size_t producers, unsigned threads,
                       const std::function<void(std::size_t producer)>& produce) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    producers_ = producers;
    done_.assign(producers, false);
  }
  TaskGroup workers;
  unsigned started = 0;
  try {
    while (started < threads && started < producers && workers.TrySpawn([this, &produce] { Produce(produce); })) {
      ++started;
    }
    if (started == 0) {
      direct_ = true;
      Produce(produce);
    } else {
      Drain();
    }
  } catch (...) {
    // An interrupt, or no memory for a thread's bookkeeping: the producers stop before it passes.
    Stop();
    workers.Wait();
    throw;
  }
  workers.Wait();
  if (writeError_) std::rethrow_exception(writeError_);
  if (producerError_) std::rethrow_exception(producerError_);
}

void TargetWriter::Produce(const std::function<void(std::size_t)>& produce) noexcept {
  for (;;) {
    std::size_t p;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_ || nextProducer_ == producers_) return;
      p = nextProducer_++;
    }
    try {
      produce(p);
    } catch (const Stopped&) {
      return;
    } catch (...) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!producerError_ || p < failedProducer_) {
          producerError_ = std::current_exception();
          failedProducer_ = p;
        }
      }
      Stop();
      return;
    }
  }
}

std::ptrdiff_t TargetWriter::NextBlock() const noexcept {
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (order_ == Order::AtOffsets || pending_[i].producer == current_) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

void TargetWriter::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopped_) return;
    const std::ptrdiff_t next = NextBlock();
    if (next < 0) {
      if (ended_ == producers_ && pending_.empty()) return;
      if (ready_.wait_for(lock, kLook) == std::cv_status::timeout) {
        lock.unlock();
        CheckInterrupt();
        TickIfDue();
        lock.lock();
      }
      continue;
    }
    const Block block = pending_[static_cast<std::size_t>(next)];
    pending_.erase(pending_.begin() + next);
    lock.unlock();
    try {
      Write(block);
    } catch (...) {
      lock.lock();
      writeError_ = std::current_exception();
      lock.unlock();
      Stop();
      return;
    }
    TickIfDue();
    lock.lock();
    free_.push_back(block.data);
    const std::size_t current = current_;
    MoveOn();
    Freed(current != current_);
  }
}

void TargetWriter::Write(const Block& block) {
  if (order_ == Order::AtOffsets) {
    file_.WriteAt(block.data, block.size, block.offset);
  } else {
    file_.Write(block.data, block.size);
  }
}

char* TargetWriter::Take(std::size_t producer) {
  std::unique_lock<std::mutex> lock(mutex_);
  // InOrder, a producer ahead of the one being written leaves the last few blocks to it.
  const auto mayTake = [&] {
    const std::size_t keep = order_ == Order::InOrder && producer != current_ ? kKeptForCurrent : 0;
    return free_.size() > keep;
  };
  while (!stopped_ && !mayTake()) freed_.wait(lock);
  if (stopped_) throw Stopped{};
  char* block = free_.back();
  free_.pop_back();
  return block;
}

void TargetWriter::Hand(std::size_t producer, char* block, std::size_t size, std::int64_t offset) {
  if (direct_) {
    // Here the producers run on the writing thread itself, one after another.
    try {
      Write(Block{producer, block, size, offset});
    } catch (...) {
      Give(block);
      throw;
    }
    Give(block);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
      free_.push_back(block);
      throw Stopped{};
    }
    pending_.push_back(Block{producer, block, size, offset});
  }
  ready_.notify_one();
}

void TargetWriter::Give(char* block) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  free_.push_back(block);
  Freed(false);
}

void TargetWriter::Freed(bool movedOn) noexcept {
  // At offsets any producer may take the block. In order only the one being written may take the
  // last few: every waiting producer looks again, since the one woken might not be it.
  if (order_ == Order::AtOffsets && !movedOn) {
    freed_.notify_one();
  } else {
    freed_.notify_all();
  }
}

void TargetWriter::End(std::size_t producer) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    done_[producer] = true;
    const std::size_t current = current_;
    MoveOn();
    if (current != current_) freed_.notify_all();
  }
  ready_.notify_one();
}

void TargetWriter::MoveOn() noexcept {
  if (order_ != Order::InOrder) return;
  while (current_ < producers_ && done_[current_]) {
    for (const Block& b : pending_) {
      if (b.producer == current_) return;
    }
    ++current_;
  }
}

void TargetWriter::Stop() noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  ready_.notify_all();
  freed_.notify_all();
}
