#include "records/run_file.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"
#include "records/record_format.h"

namespace {

// A run file's record is at most the buffer size less its CR LF: a window of the buffer size and
// two bytes more holds one whole record with its line end, wherever it starts.
constexpr std::size_t kWindow = kRecordBufferSize + 2;
// Most records are short: a look at this many bytes finds one whole, and only a longer record
// takes the whole window. A group cut into many ranges probes each file a few thousand times.
constexpr std::size_t kFirstLook = 4096;

}  // namespace

void CreateRunFile(TKzTextFile& file, const std::string& name, std::int32_t recordLength, std::int64_t bytes) {
  file.Prepare(name, recordLength, kRecordBufferSize);
  file.OpenWrite(CreateMode::Fresh);
  if (bytes > 0) file.SharedFile().Reserve(bytes);
}

File CreateRunFileForRanges(const std::string& name, std::int64_t bytes) {
  File file = File::CreateFresh(name);
  file.Reserve(bytes);
  return file;
}

void OpenRunFile(TKzTextFile& file, const std::string& name, std::int32_t recordLength) {
  file.Prepare(name, recordLength, kRecordBufferSize);
  file.OpenRead(kRunFileMarkRule, ReadMode::Positioned, kRunFileLineEnds);
}

RunFileRangeReader::RunFileRangeReader(File& file, std::int64_t begin, std::int64_t end, std::int32_t recordLength)
    : RecordReader(file, begin, end, recordLength, kBufferSize, kRunFileMarkRule, kRunFileLineEnds) {}

RunFileRangeWriter::RunFileRangeWriter(TargetWriter& target, std::size_t producer, std::int64_t offset,
                                       std::int32_t recordLength)
    : RecordWriter(target, producer, offset, recordLength, kRecordBufferSize) {}

RunFileProbe::RunFileProbe(File& file, std::int32_t recordLength)
    : file_(file), recordLength_(recordLength), window_(kWindow, '\0'), size_(file.Size()) {}

std::size_t RunFileProbe::Load(std::int64_t at, std::size_t most) {
  return file_.ReadAt(window_.data(), static_cast<std::size_t>(std::min<std::int64_t>(
                                          static_cast<std::int64_t>(most), size_ - at)),
                      at);
}

const char* RunFileProbe::Find(std::int64_t at, char byte, std::size_t* got) {
  for (std::size_t most : {kFirstLook, kWindow}) {
    *got = Load(at, most);
    const void* found = std::memchr(window_.data(), byte, *got);
    if (found != nullptr || *got < most) return static_cast<const char*>(found);
  }
  return nullptr;
}

std::int64_t RunFileProbe::NextStart(std::int64_t x) {
  if (x <= 0) return 0;
  if (x >= size_) return size_;
  if (recordLength_ > 0) return std::min(size_, (x + recordLength_ - 1) / recordLength_ * recordLength_);
  // Every LF ends a record, and the byte after it starts the next.
  std::size_t got = 0;
  const char* lf = Find(x - 1, kLf, &got);
  if (lf == nullptr) return size_;
  return x - 1 + (lf - window_.data()) + 1;
}

std::string_view RunFileProbe::RecordAt(std::int64_t start) {
  std::size_t got = 0;
  if (recordLength_ > 0) {
    got = Load(start, kWindow);
    if (got < static_cast<std::size_t>(recordLength_)) RaiseInOutError(RecordReader::kRunFileDamaged);
    return {window_.data(), static_cast<std::size_t>(recordLength_)};
  }
  const char* cr = Find(start, kCr, &got);
  if (cr == nullptr) RaiseInOutError(RecordReader::kRunFileDamaged);
  return {window_.data(), static_cast<std::size_t>(cr - window_.data())};
}
