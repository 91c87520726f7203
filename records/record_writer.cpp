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
    : RecordWriter(file, -1, recordLength, bufferSize, kDefaultStageSize) {}

RecordWriter::RecordWriter(File& file, std::int64_t offset, std::int32_t recordLength, std::int32_t bufferSize,
                           std::size_t stageSize)
    : file_(file),
      offset_(offset),
      recordLength_(recordLength),
      bufferSize_(bufferSize),
      uncaughtAtStart_(std::uncaught_exceptions()),
      stageSize_(std::max<std::size_t>(stageSize, static_cast<std::size_t>(bufferSize))) {
  stage_ = std::make_unique_for_overwrite<char[]>(stageSize_);
  spare_ = std::make_unique_for_overwrite<char[]>(stageSize_);
  // Without a thread of its own the writer writes each staging area itself. So it does for a pipe,
  // a FIFO or a device: their writes may wait for a reader without end, and only the main thread
  // is woken from such a wait by an interrupt.
  threaded_ = file_.IsRegular() && worker_.TrySpawn([this] { WorkerLoop(); });
  // A pipe that holds a whole staging area lets its reader take one while the next one fills,
  // the overlap that a worker thread gives a file.
  if (!threaded_) file_.WidenPipe(stageSize_);
}

RecordWriter::~RecordWriter() {
  if (!done_ && std::uncaught_exceptions() <= uncaughtAtStart_) {
    ProgramError("a record writer of \"" + file_.Name() + "\" went without Finish or Abandon");
  }
  StopWorker();
}

void RecordWriter::Write(std::string_view record) { Put(record, RecordEnd(recordLength_)); }

void RecordWriter::Put(std::string_view text, std::string_view lineEnd) {
  const std::size_t n = text.size() + lineEnd.size();
  if (n > static_cast<std::size_t>(bufferSize_)) RaiseInOutError(kLineTooLarge);
  if (windowUsed_ + n > static_cast<std::size_t>(bufferSize_)) EndWindow();
  char* out = stage_.get() + stageUsed_ + windowUsed_;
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
  if (!threaded_) {
    WriteOut(stage_.get(), size);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  pendingData_ = stage_.get();
  pendingSize_ = size;
  pending_ = true;
  lock.unlock();
  changed_.notify_all();
  std::swap(stage_, spare_);
}

void RecordWriter::WriteOut(const char* data, std::size_t size) {
  if (offset_ < 0) {
    file_.Write(data, size);
  } else {
    file_.WriteAt(data, size, offset_);
    offset_ += static_cast<std::int64_t>(size);
  }
}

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
  StopWorker();
}

void RecordWriter::StopWorker() noexcept {
  if (!threaded_) return;
  // The worker keeps its write errors in error_ and raises nothing itself.
  StopWorkerLoop(mutex_, changed_, stop_, worker_);
  threaded_ = false;
}
