#include "records/run_file.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "records/record_format.h"

namespace {

// A run file's record is at most the buffer size less its CR LF: a window of the buffer size and
// two bytes more holds one whole record with its line end, wherever it starts.
constexpr std::size_t kWindow = kRecordBufferSize + 2;

}  // namespace

void CreateRunFile(TKzTextFile& file, const std::string& name, std::int32_t recordLength) {
  file.Prepare(name, recordLength, kRecordBufferSize);
  file.OpenWrite(CreateMode::Fresh);
}

File CreateRunFileForRanges(const std::string& name) { return File::CreateFresh(name); }

void OpenRunFile(TKzTextFile& file, const std::string& name, std::int32_t recordLength) {
  file.Prepare(name, recordLength, kRecordBufferSize);
  file.OpenRead(kRunFileMarkRule, ReadMode::Positioned, kRunFileLineEnds);
}

RunFileRangeReader::RunFileRangeReader(File& file, std::int64_t begin, std::int64_t end, std::int32_t recordLength)
    : RecordReader(file, begin, end, recordLength, kBufferSize, kRunFileMarkRule, kRunFileLineEnds) {}

RunFileRangeWriter::RunFileRangeWriter(File& file, std::int64_t offset, std::int32_t recordLength,
                                       std::size_t stageSize)
    : RecordWriter(file, offset, recordLength, kRecordBufferSize, stageSize) {}

RunFileProbe::RunFileProbe(File& file, std::int32_t recordLength)
    : file_(file), recordLength_(recordLength), window_(kWindow, '\0'), size_(file.Size()) {}

std::size_t RunFileProbe::Load(std::int64_t at) {
  return file_.ReadAt(window_.data(), static_cast<std::size_t>(std::min<std::int64_t>(kWindow, size_ - at)), at);
}

std::int64_t RunFileProbe::NextStart(std::int64_t x) {
  if (x <= 0) return 0;
  if (x >= size_) return size_;
  if (recordLength_ > 0) return std::min(size_, (x + recordLength_ - 1) / recordLength_ * recordLength_);
  // Every LF ends a record, and the byte after it starts the next.
  const std::size_t got = Load(x - 1);
  const void* lf = std::memchr(window_.data(), kLf, got);
  if (lf == nullptr) return size_;
  return x - 1 + (static_cast<const char*>(lf) - window_.data()) + 1;
}

std::string_view RunFileProbe::RecordAt(std::int64_t start) {
  const std::size_t got = Load(start);
  if (recordLength_ > 0) {
    if (got < static_cast<std::size_t>(recordLength_)) RaiseInOutError(RecordReader::kRunFileDamaged);
    return {window_.data(), static_cast<std::size_t>(recordLength_)};
  }
  const void* cr = std::memchr(window_.data(), kCr, got);
  if (cr == nullptr) RaiseInOutError(RecordReader::kRunFileDamaged);
  return {window_.data(), static_cast<std::size_t>(static_cast<const char*>(cr) - window_.data())};
}
