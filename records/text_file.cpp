#include "records/text_file.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/errors.h"

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEofMark = 26;
constexpr std::int32_t kMinBufferSize = 255;
constexpr std::int32_t kMaxBufferSize = 1048576;
constexpr std::int64_t kStageSize = 1048576;

struct LineEndBytes {
  char bytes[2];
  std::int32_t length;
};
constexpr LineEndBytes kLineEnds[4] = {{{kCr, kLf}, 2}, {{kLf, kCr}, 2}, {{kLf, 0}, 1}, {{kCr, 0}, 1}};

const char* const kNotText = "Not a text file or line exceeds buffer size";
const char* const kLineTooLarge = "Line too large (exceeds buffer size)";
const char* const kInvalidLength = "Invalid record length";
const char* const kBeyondEnd = "Read beyond end of file";
const char* const kWrongDirection = "Invalid direction for reading file";

constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The first CR or LF in [p, end), or end. Eight bytes at a time: every byte below 14 is flagged
// (a flag above a true one may be spurious), and each flagged byte is then checked exactly.
const char* FindCrOrLf(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; end - p >= 8; p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      std::uint64_t flags = (word - kLowBits * 14) & ~word & kHighBits;
      for (; flags != 0; flags &= flags - 1) {
        const char* candidate = p + (std::countr_zero(flags) >> 3);
        if (*candidate == kCr || *candidate == kLf) return candidate;
      }
    }
  }
  for (; p < end; ++p) {
    if (*p == kCr || *p == kLf) return p;
  }
  return end;
}

}  // namespace

TKzTextFile::~TKzTextFile() {
  if (!file_.IsOpen()) return;
  try {
    Close();
  } catch (...) {
    // A destructor has nobody to report to; the error is lost with the object.
  }
}

void TKzTextFile::Prepare(const std::string& fileName, std::int32_t recordLength, std::int32_t bufferSize) {
  if (recordLength < 0) RaiseError("Invalid Record Lenght");
  fileName_ = fileName;
  recordLength_ = recordLength;
  bufferSize_ = std::clamp(bufferSize, kMinBufferSize, kMaxBufferSize);
  buffer_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize_));
}

// ---------------------------------------------------------------------------------------------
// Reading

void TKzTextFile::OpenRead(bool eofMarkRule) {
  writing_ = false;
  eofMarkRule_ = eofMarkRule;
  file_ = File::OpenRead(fileName_);
  fileSize_ = file_.Size();
  consumed_ = 0;
  FillFirstBlock();
}

void TKzTextFile::FillFirstBlock() {
  const std::size_t got = file_.Read(buffer_.get(), static_cast<std::size_t>(bufferSize_));
  filePos_ = static_cast<std::int64_t>(got);
  bufferLast_ = static_cast<std::int32_t>(got) - 1;
  bufferPos_ = 0;
  // A file holding nothing but the mark is at its end at once.
  if (eofMarkRule_ && got == 1 && buffer_[0] == kEofMark) consumed_ = 1;
}

// Moves the unfinished record to the front and fills the rest of the buffer from the file, so
// that the buffer holds the file from that record's first byte on, as a fresh block read there
// would.
void TKzTextFile::Refill() {
  const std::int32_t tail = bufferLast_ - bufferPos_ + 1;
  if (tail > 0 && bufferPos_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + bufferPos_, static_cast<std::size_t>(tail));
  }
  const std::size_t got = file_.Read(buffer_.get() + tail, static_cast<std::size_t>(bufferSize_ - tail));
  filePos_ += static_cast<std::int64_t>(got);
  bufferLast_ = tail + static_cast<std::int32_t>(got) - 1;
  bufferPos_ = 0;
  if (bufferLast_ < 0) RaiseInOutError(kBeyondEnd);
}

bool TKzTextFile::BufferReachesEnd() const noexcept {
  return consumed_ + (bufferLast_ - bufferPos_ + 1) >= fileSize_;
}

std::int32_t TKzTextFile::FindLineEnd(std::int32_t pos) {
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
bool TKzTextFile::SafelyDelimited(std::int32_t lineEnd) const noexcept {
  return lineEnd >= 0 && !(lineEndLength_ == 1 && lineEnd == bufferLast_);
}

// A record ended a full buffer and one byte of the file is left: when it is the mark, it is
// taken now, so that it never turns into an empty record. The byte is peeked rather than read
// into the buffer, which still holds the record just delivered; a data byte is left in the file
// for the next refill.
void TKzTextFile::TakeMarkAfterFullBuffer() {
  char last;
  if (file_.Read(&last, 1) != 1) RaiseInOutError(kBeyondEnd);
  if (last == kEofMark) {
    ++filePos_;
    ++consumed_;
  } else {
    file_.Seek(filePos_);
  }
}

std::string_view TKzTextFile::ReadRecord() {
  if (recordLength_ > 0) return ReadFixedRecord();
  if (writing_) RaiseInOutError(kWrongDirection);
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
    if (eofMarkRule_ && next <= bufferLast_ && buffer_[next] == kEofMark && consumed_ + taken + 1 == fileSize_) ++taken;
    bufferPos_ = next;
    consumed_ += taken;
    if (eofMarkRule_ && next == bufferSize_ && consumed_ + 1 == fileSize_) TakeMarkAfterFullBuffer();
    return record;
  }

  // No line end: the record is the rest of the file, provided the file still ends where it did.
  if (filePos_ != fileSize_ || bufferPos_ > bufferLast_) RaiseInOutError(kLineTooLarge);
  const std::int32_t taken = bufferLast_ + 1 - bufferPos_;
  const bool marked = eofMarkRule_ && buffer_[bufferLast_] == kEofMark;
  std::string_view record(start, static_cast<std::size_t>(taken - (marked ? 1 : 0)));
  bufferPos_ = bufferLast_ + 1;
  consumed_ += taken;
  return record;
}

std::string_view TKzTextFile::ReadFixedRecord() {
  const std::int32_t n = recordLength_;
  if (n < 1 || n > bufferSize_ - 1) RaiseInOutError("Record too large (exceeds buffer size)");
  if (writing_) RaiseInOutError(kWrongDirection);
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
    if (eofMarkRule_ && buffer_[bufferLast_] == kEofMark) {
      // The mark may follow the last record, never end it.
      if (last == bufferLast_) RaiseInOutError(kInvalidLength);
      markTaken = last + 1 == bufferLast_;
    }
  }

  std::string_view record(buffer_.get() + bufferPos_, static_cast<std::size_t>(n));
  bufferPos_ = last + 1 + (markTaken ? 1 : 0);
  consumed_ += n + (markTaken ? 1 : 0);
  if (eofMarkRule_ && last + 1 == bufferSize_ && consumed_ + 1 == fileSize_) TakeMarkAfterFullBuffer();
  return record;
}

// ---------------------------------------------------------------------------------------------
// Writing

void TKzTextFile::OpenWrite(std::uint8_t lineEndType, bool eofMark, bool freshCreate) {
  writing_ = true;
  eofMark_ = eofMark;
  // Only the four types exist; anything else writes the program's usual CR LF.
  lineEndType_ = lineEndType < 4 ? lineEndType : 0;
  const LineEndBytes& chosen = kLineEnds[lineEndType_];
  lineEnd_[0] = chosen.bytes[0];
  lineEnd_[1] = chosen.bytes[1];
  lineEndLength_ = chosen.length;
  file_ = freshCreate ? File::CreateFresh(fileName_) : File::Create(fileName_);
  bufferPos_ = 0;
  // The buffer becomes a window that moves through a larger staging area: the file gets a few
  // large writes, not one per buffer, while records are still never split between buffers.
  // Two staging areas take turns: one is filled while the other is being written.
  stageSize_ = std::max<std::int64_t>(kStageSize, bufferSize_);
  buffer_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(stageSize_));
  spareStage_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(stageSize_));
  stageUsed_ = 0;
  writer_ = std::make_unique<BlockWriter>(file_);
}

void TKzTextFile::WriteRecord(std::string_view record) {
  if (recordLength_ > 0) {
    PutText(record, {});
  } else {
    PutText(record, std::string_view(lineEnd_, static_cast<std::size_t>(lineEndLength_)));
  }
}

void TKzTextFile::PutText(std::string_view text, std::string_view lineEnd) {
  const std::size_t n = text.size() + lineEnd.size();
  if (n > static_cast<std::size_t>(bufferSize_)) RaiseInOutError(kLineTooLarge);
  if (static_cast<std::size_t>(bufferPos_) + n > static_cast<std::size_t>(bufferSize_)) Flush();
  char* out = buffer_.get() + stageUsed_ + bufferPos_;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out += text.size();
  // At most two bytes: cheaper spelled out than a copy call per record.
  if (!lineEnd.empty()) {
    out[0] = lineEnd[0];
    if (lineEnd.size() > 1) out[1] = lineEnd[1];
  }
  bufferPos_ += static_cast<std::int32_t>(n);
}

void TKzTextFile::Flush() {
  stageUsed_ += bufferPos_;
  bufferPos_ = 0;
  if (stageSize_ - stageUsed_ < bufferSize_) WriteStage();
}

void TKzTextFile::WriteStage() {
  if (stageUsed_ > 0) {
    writer_->Submit(buffer_.get(), static_cast<std::size_t>(stageUsed_));
    std::swap(buffer_, spareStage_);
  }
  stageUsed_ = 0;
}

void TKzTextFile::Close() {
  if (!file_.IsOpen()) return;
  if (writing_) {
    try {
      if (eofMark_) PutText(std::string_view(&kEofMark, 1), {});
      Flush();
      WriteStage();
      writer_->Wait();
    } catch (...) {
      // The descriptor goes with the failure; what could not be written is lost.
      writer_.reset();
      file_ = File();
      throw;
    }
    writer_.reset();
  }
  file_.Close();
}
