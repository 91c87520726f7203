#include "records/record_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/errors.h"
#include "records/record_format.h"

namespace {

const char* const kLineTooLarge = "Line too large (exceeds buffer size)";

}  // namespace

RecordWriter::RecordWriter(File& file, std::int32_t recordLength, std::int32_t bufferSize)
    : file_(&file),
      recordLength_(recordLength),
      bufferSize_(bufferSize),
      uncaughtAtStart_(std::uncaught_exceptions()),
      stageSize_(std::max<std::size_t>(kDefaultStageSize, static_cast<std::size_t>(bufferSize))) {
  areas_ = std::make_unique_for_overwrite<char[]>(2 * stageSize_);
  stage_ = areas_.get();
  spare_ = areas_.get() + stageSize_;
  // Without a thread of its own the writer writes each staging area itself. So it does for a pipe,
  // a FIFO or a device: their writes may wait for a reader without end, and only the main thread
  // is woken from such a wait by an interrupt.
  threaded_ = file_->IsRegular() && worker_.TrySpawn([this] { WorkerLoop(); });
  // A pipe that holds a whole staging area lets its reader take one while the next one fills,
  // the overlap that a worker thread gives a file.
  if (!threaded_) file_->WidenPipe(stageSize_);
}

RecordWriter::RecordWriter(TargetWriter& target, std::size_t producer, std::int64_t offset, std::int32_t recordLength,
                           std::int32_t bufferSize)
    : file_(nullptr),
      target_(&target),
      producer_(producer),
      offset_(offset),
      recordLength_(recordLength),
      bufferSize_(bufferSize),
      uncaughtAtStart_(std::uncaught_exceptions()),
      stageSize_(target.BlockSize()) {
  if (stageSize_ < static_cast<std::size_t>(bufferSize_)) ProgramError("a target's blocks are smaller than a window");
  stage_ = target.Take(producer_);
}

RecordWriter::~RecordWriter() {
  if (!done_ && std::uncaught_exceptions() <= uncaughtAtStart_) {
    ProgramError("a record writer of \"" + (file_ != nullptr ? file_->Name() : std::string("a target")) +
                 "\" went without Finish or Abandon");
  }
  StopWorker();
}

void RecordWriter::Write(std::string_view record) { Put(record, RecordEnd(recordLength_)); }

void RecordWriter::Put(std::string_view text, std::string_view lineEnd) {
  const std::size_t n = text.size() + lineEnd.size();
  if (n > static_cast<std::size_t>(bufferSize_)) RaiseInOutError(kLineTooLarge);
  if (windowUsed_ + n > static_cast<std::size_t>(bufferSize_)) EndWindow();
  char* out = stage_ + stageUsed_ + windowUsed_;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out += text.size();
  // At most two bytes: cheaper spelled out than a copy call per record.
  if (!lineEnd.empty()) {
    out[0] = lineEnd[0];
    if (lineEnd.size() > 1) out[1] = lineEnd[1];
  }
  windowUsed_ += n;
}

// The window is full: it moves on through the staging area, and a staging area without room
// for another window goes to the file.
void RecordWriter::EndWindow() {
  if (counter_ != nullptr) counter_->fetch_add(windowUsed_, std::memory_order_relaxed);
  stageUsed_ += windowUsed_;
  windowUsed_ = 0;
  if (stageSize_ - stageUsed_ < static_cast<std::size_t>(bufferSize_)) Submit();
}

void RecordWriter::Submit() {
  if (stageUsed_ == 0) return;
  const std::size_t size = std::exchange(stageUsed_, 0);
  if (target_ != nullptr) {
    target_->Hand(producer_, std::exchange(stage_, nullptr), size, offset_);
    offset_ += static_cast<std::int64_t>(size);
    if (!done_) stage_ = target_->Take(producer_);
    return;
  }
  if (!threaded_) {
    WriteOut(stage_, size);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  pendingData_ = stage_;
  pendingSize_ = size;
  pending_ = true;
  lock.unlock();
  changed_.notify_all();
  std::swap(stage_, spare_);
}

void RecordWriter::WriteOut(const char* data, std::size_t size) { file_->Write(data, size); }

void RecordWriter::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stop_; });
    if (!pending_) return;
    lock.unlock();
    std::exception_ptr error;
    try {
      WriteOut(pendingData_, pendingSize_);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
    pending_ = false;
    changed_.notify_all();
  }
}

void RecordWriter::Finish() {
  if (done_) return;
  try {
    if (counter_ != nullptr) counter_->fetch_add(windowUsed_, std::memory_order_relaxed);
    stageUsed_ += windowUsed_;
    windowUsed_ = 0;
    if (target_ != nullptr) {
      // The last block needs no block after it.
      done_ = true;
      if (stageUsed_ == 0 && stage_ != nullptr) target_->Give(std::exchange(stage_, nullptr));
      Submit();
      target_->End(producer_);
      return;
    }
    Submit();
    if (threaded_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !pending_; });
      if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }
  } catch (...) {
    Abandon();
    throw;
  }
  done_ = true;
  StopWorker();
}

void RecordWriter::Abandon() noexcept {
  done_ = true;
  stageUsed_ = 0;
  windowUsed_ = 0;
  if (target_ != nullptr && stage_ != nullptr) target_->Give(std::exchange(stage_, nullptr));
  StopWorker();
}

void RecordWriter::StopWorker() noexcept {
  if (!threaded_) return;
  // The worker keeps its write errors in error_ and raises nothing itself.
  StopWorkerLoop(mutex_, changed_, stop_, worker_);
  threaded_ = false;
}
