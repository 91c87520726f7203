#include "records/record_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/byte_scan.h"
#include "platform/errors.h"

namespace {

const char* const kNotText = "Not a text file or line exceeds buffer size";
const char* const kLineTooLarge = "Line too large (exceeds buffer size)";
const char* const kInvalidLength = "Invalid record length";
const char* const kBeyondEnd = "Read beyond end of file";

constexpr std::size_t kStreamPipeSize = RecordReader::kStoreSize;

// A fixed-length record must leave one byte of the buffer free. Tested at every fixed record read,
// through any owner of the reader, so a /F=n that is too large is reported at the first record.
void CheckFixedRecordFits(std::int32_t recordLength, std::int32_t bufferSize) {
  if (recordLength < 1 || recordLength > bufferSize - 1) RaiseInOutError("Record too large (exceeds buffer size)");
}

}  // namespace

RecordReader::RecordReader(File* file, const char* memory, std::int64_t begin, std::int64_t size, std::int64_t limit,
                           std::int32_t recordLength, std::int32_t bufferSize, EofMarkRule markRule, bool sequential,
                           LineEnds lineEnds)
    : file_(file),
      memory_(memory),
      buffer_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize))),
      begin_(begin),
      size_(size),
      limit_(limit < 0 ? size : limit),
      bufferSize_(bufferSize),
      recordLength_(recordLength),
      markIsData_(markRule == EofMarkRule::Data || lineEnds == LineEnds::CrLf),
      sequential_(sequential),
      crLfOnly_(lineEnds == LineEnds::CrLf && !sequential) {}

RecordReader::RecordReader(File& file, ReadMode mode, std::int32_t recordLength, std::int32_t bufferSize,
                           EofMarkRule markRule, std::int32_t storeSize, LineEnds lineEnds)
    : RecordReader(&file, nullptr, 0, mode == ReadMode::Sequential ? INT64_MAX : file.Size(), -1, recordLength,
                   bufferSize, markRule, mode == ReadMode::Sequential, lineEnds) {
  // A writer into a wide pipe goes on producing while this reader splits records and a run is
  // sorted and written (1 MiB, the store's size: Linux's default largest pipe for a process
  // without privileges).
  if (sequential_) {
    storeSize_ = std::max(storeSize, bufferSize_ + kLookahead);
    store_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(storeSize_));
    file_->WidenPipe(kStreamPipeSize);
  }
  FillFirstBlock();
}

RecordReader::RecordReader(File& file, std::int64_t begin, std::int64_t end, std::int32_t recordLength,
                           std::int32_t bufferSize, EofMarkRule markRule, LineEnds lineEnds)
    : RecordReader(&file, nullptr, begin, end - begin, -1, recordLength, bufferSize, markRule, false, lineEnds) {
  FillFirstBlock();
}

RecordReader::RecordReader(File& file, FromRecordStart from, std::int32_t recordLength, std::int32_t bufferSize,
                           EofMarkRule markRule)
    : RecordReader(&file, nullptr, from.offset, from.fileSize - from.offset, -1, recordLength, bufferSize, markRule,
                   false) {
  FillFirstBlock();
}

RecordReader::RecordReader(std::string_view bytes, std::int64_t size, std::int32_t recordLength,
                           std::int32_t bufferSize, EofMarkRule markRule)
    : RecordReader(nullptr, bytes.data(), 0, size, static_cast<std::int64_t>(bytes.size()), recordLength, bufferSize,
                   markRule, false) {
  FillFirstBlock();
}

bool RecordReader::HandOver(std::vector<char>& into) {
  if (bufferLast_ >= bufferPos_) into.insert(into.end(), buffer_.get() + bufferPos_, buffer_.get() + bufferLast_ + 1);
  if (storeEnd_ > storePos_) into.insert(into.end(), store_.get() + storePos_, store_.get() + storeEnd_);
  const bool ended = size_ != INT64_MAX;
  bufferPos_ = bufferLast_ + 1;
  storePos_ = storeEnd_;
  store_.reset();
  return ended;
}

std::size_t RecordReader::ReadBlock(char* into, std::int32_t n, std::int64_t at) {
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(n, limit_ - at));
  if (want == 0) return 0;
  if (memory_ != nullptr) {
    std::memcpy(into, memory_ + begin_ + at, want);
    return want;
  }
  const std::size_t got = file_->ReadAt(into, want, begin_ + at);
  if (got != want) RaiseChangedWhileRead(*file_, kShorterThanAtOpen);
  return got;
}

void RecordReader::RaiseChangedWhileRead(const File& file, const char* how) {
  RaiseInOutError("Cannot read file \"" + file.Name() + "\": " + how);
}

std::int32_t RecordReader::Fill(std::int32_t at) {
  if (sequential_) return FillFromStream(at);
  const std::size_t got = ReadBlock(buffer_.get() + at, bufferSize_ - at, filePos_);
  filePos_ += static_cast<std::int64_t>(got);
  return static_cast<std::int32_t>(got);
}

// The stream is read in blocks of the store's size into the store, and the buffer is filled from
// there; the store is topped up while it holds less than the buffer's room and the lookahead. A
// read that gets fewer bytes than asked for has met the end, and the stream is never read again
// after that: a terminal would wait for more.
std::int32_t RecordReader::FillFromStream(std::int32_t at) {
  const std::int32_t room = bufferSize_ - at;
  while (size_ == INT64_MAX && storeEnd_ - storePos_ < room + kLookahead) {
    const std::int32_t rest = storeEnd_ - storePos_;
    if (rest > 0 && storePos_ > 0) std::memmove(store_.get(), store_.get() + storePos_, static_cast<std::size_t>(rest));
    storePos_ = 0;
    storeEnd_ = rest;
    const auto want = static_cast<std::size_t>(storeSize_ - rest);
    const std::size_t got = file_->Read(store_.get() + rest, want);
    storeEnd_ += static_cast<std::int32_t>(got);
    if (got < want) size_ = filePos_ + storeEnd_;
  }
  const std::int32_t taken = std::min(room, storeEnd_ - storePos_);
  if (taken > 0) std::memcpy(buffer_.get() + at, store_.get() + storePos_, static_cast<std::size_t>(taken));
  storePos_ += taken;
  filePos_ += taken;
  return taken;
}

void RecordReader::FillFirstBlock() {
  const std::int32_t got = Fill(0);
  bufferLast_ = got - 1;
  bufferPos_ = 0;
  // A file holding nothing but the mark is at its end at once.
  if (!markIsData_ && got == 1 && buffer_[0] == kEofMark) consumed_ = 1;
}

// Moves the unfinished record (and a stream's bytes read ahead) to the front and fills the rest
// of the buffer from the file, so that the buffer holds the range from that record's first byte
// on, as a fresh block read there would.
void RecordReader::Refill() {
  const std::int32_t tail = bufferLast_ - bufferPos_ + 1;
  if (tail > 0 && bufferPos_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + bufferPos_, static_cast<std::size_t>(tail));
  }
  bufferLast_ = tail + Fill(tail) - 1;
  bufferPos_ = 0;
  if (bufferLast_ < 0) RaiseInOutError(kBeyondEnd);
}

bool RecordReader::BufferReachesEnd() const noexcept {
  return consumed_ + (bufferLast_ - bufferPos_ + 1) >= size_;
}

std::int32_t RecordReader::FindLineEnd(std::int32_t pos) {
  const char* base = buffer_.get();
  const char* end = base + bufferLast_ + 1;
  const char* hit = FindCrOrLf(base + pos, end);
  if (hit == end) {
    lineEndLength_ = 0;
    return -1;
  }
  const char partner = *hit == kCr ? kLf : kCr;
  lineEndLength_ = hit + 1 < end && hit[1] == partner ? 2 : 1;
  return static_cast<std::int32_t>(hit - base);
}

// A single CR or LF as the buffer's last byte may be the first half of a pair beyond it.
bool RecordReader::SafelyDelimited(std::int32_t lineEnd) const noexcept {
  return lineEnd >= 0 && !(lineEndLength_ == 1 && lineEnd == bufferLast_);
}

// A record ended a full buffer and one byte of the range is left: when it is the mark, it is
// taken now, so that it never turns into an empty record. The byte is peeked rather than read
// into the buffer, which still holds the record just delivered; a data byte stays for the next
// refill. A stream has read that byte ahead already.
void RecordReader::TakeMarkAfterFullBuffer() {
  char last;
  if (sequential_) {
    last = store_[static_cast<std::size_t>(storePos_)];
  } else if (ReadBlock(&last, 1, filePos_) != 1) {
    RaiseInOutError(kBeyondEnd);
  }
  if (last == kEofMark) {
    ++filePos_;
    ++consumed_;
    if (sequential_) ++storePos_;
  }
}

std::string_view RecordReader::ReadCrLfRecordAcross() {
  if (Eof()) RaiseInOutError(kBeyondEnd);
  const auto findLf = [this] {
    return static_cast<const char*>(
        std::memchr(buffer_.get() + bufferPos_, kLf, static_cast<std::size_t>(bufferLast_ + 1 - bufferPos_)));
  };
  const char* lf = findLf();
  if (lf == nullptr && !BufferReachesEnd()) {
    // A record that already starts the buffer cannot get more room, as in the general split.
    if (bufferPos_ == 0) RaiseInOutError(kNotText);
    Refill();
    lf = findLf();
    if (lf == nullptr && !BufferReachesEnd()) RaiseInOutError(kNotText);
  }
  const char* start = buffer_.get() + bufferPos_;
  if (lf == nullptr || lf == start || lf[-1] != kCr) RaiseInOutError(kRunFileDamaged);
  const auto length = static_cast<std::int32_t>(lf - start);
  bufferPos_ += length + 1;
  consumed_ += length + 1;
  return {start, static_cast<std::size_t>(length - 1)};
}

std::string_view RecordReader::ReadLineRecord() {
  if (Eof()) RaiseInOutError(kBeyondEnd);

  std::int32_t lineEnd = FindLineEnd(bufferPos_);
  if (!SafelyDelimited(lineEnd) && !BufferReachesEnd()) {
    // A record that already starts the buffer cannot get more room.
    if (bufferPos_ == 0) RaiseInOutError(kNotText);
    Refill();
    lineEnd = FindLineEnd(0);
    if (!SafelyDelimited(lineEnd) && !BufferReachesEnd()) RaiseInOutError(kNotText);
  }

  const char* start = buffer_.get() + bufferPos_;
  if (lineEnd >= 0) {
    const std::int32_t next = lineEnd + lineEndLength_;
    std::string_view record(start, static_cast<std::size_t>(lineEnd - bufferPos_));
    std::int64_t taken = next - bufferPos_;
    if (!markIsData_ && next <= bufferLast_ && buffer_[next] == kEofMark && consumed_ + taken + 1 == size_) ++taken;
    bufferPos_ = next;
    consumed_ += taken;
    if (!markIsData_ && next == bufferSize_ && consumed_ + 1 == size_) TakeMarkAfterFullBuffer();
    return record;
  }

  // No line end: the record is the rest of the range, provided the file still ends where it did.
  if (filePos_ != size_ || bufferPos_ > bufferLast_) RaiseInOutError(kLineTooLarge);
  const std::int32_t taken = bufferLast_ + 1 - bufferPos_;
  const bool marked = !markIsData_ && buffer_[bufferLast_] == kEofMark;
  std::string_view record(start, static_cast<std::size_t>(taken - (marked ? 1 : 0)));
  bufferPos_ = bufferLast_ + 1;
  consumed_ += taken;
  return record;
}

std::string_view RecordReader::ReadFixedRecord() {
  const std::int32_t n = recordLength_;
  CheckFixedRecordFits(n, bufferSize_);
  if (Eof()) RaiseInOutError(kBeyondEnd);

  std::int32_t last = bufferPos_ + n - 1;
  if (!BufferReachesEnd() && last > bufferLast_) {
    Refill();
    last = n - 1;
    if (last > bufferLast_) RaiseInOutError(kInvalidLength);
  }
  bool markTaken = false;
  if (BufferReachesEnd()) {
    if (last > bufferLast_) RaiseInOutError(kInvalidLength);
    if (!markIsData_ && buffer_[bufferLast_] == kEofMark) {
      // The mark may follow the last record, never end it.
      if (last == bufferLast_) RaiseInOutError(kInvalidLength);
      markTaken = last + 1 == bufferLast_;
    }
  }

  std::string_view record(buffer_.get() + bufferPos_, static_cast<std::size_t>(n));
  bufferPos_ = last + 1 + (markTaken ? 1 : 0);
  consumed_ += n + (markTaken ? 1 : 0);
  if (!markIsData_ && last + 1 == bufferSize_ && consumed_ + 1 == size_) TakeMarkAfterFullBuffer();
  return record;
}
