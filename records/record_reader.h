// Reads the records of a byte range of an open file, in order, through a buffer of its own: line
// records (any mix of CR LF, LF CR, LF and CR) or fixed-length records. The range is a whole
// file for the record file class, or one stretch of a run file for a key-range merge. Reads are
// positioned, so several readers may share one file.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/file.h"
#include "records/record_format.h"

class RecordReader {
 public:
  // Reads the whole file (which must outlive the reader), as long as its size is now; the first
  // block is read at once. recordLength 0 means line records, n > 0 fixed-length records of n
  // bytes. Blocks are read in full even past that size, so that a file that grew meanwhile is
  // noticed at a last line without a line end.
  RecordReader(File& file, std::int32_t recordLength, std::int32_t bufferSize, EofMarkRule markRule);
  // Reads bytes begin..end of the file, and never a byte beyond end.
  RecordReader(File& file, std::int64_t begin, std::int64_t end, std::int32_t recordLength, std::int32_t bufferSize,
               EofMarkRule markRule);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // True when every byte of the range has been taken by records or skipped as the mark.
  bool Eof() const noexcept { return consumed_ == size_; }
  // The next record without its line end; valid until the next call on this reader.
  std::string_view ReadRecord();

 private:
  std::string_view ReadLineRecord();
  std::string_view ReadFixedRecord();
  void FillFirstBlock();
  // Reads up to n bytes at range offset at, stopping at the range's limit.
  std::size_t ReadBlock(char* into, std::int32_t n, std::int64_t at);
  void Refill();
  // Index of the first CR or LF from pos on, or -1; sets lineEndLength_.
  std::int32_t FindLineEnd(std::int32_t pos);
  bool SafelyDelimited(std::int32_t lineEnd) const noexcept;
  bool BufferReachesEnd() const noexcept;
  void TakeMarkAfterFullBuffer();

  File& file_;
  // Invariants while reading: the buffer holds the range's bytes consumed_ - bufferPos_ through
  // consumed_ - bufferPos_ + bufferLast_, and begin_ + filePos_ is the file offset just past them.
  std::unique_ptr<char[]> buffer_;
  const std::int64_t begin_;
  const std::int64_t size_;   // bytes in the range, taken when the reader was made
  const std::int64_t limit_;  // range offset no read goes past
  const std::int32_t bufferSize_;
  const std::int32_t recordLength_;
  const bool markIsData_;
  std::int32_t bufferPos_ = 0;    // index of the next record's first byte
  std::int32_t bufferLast_ = -1;  // index of the last valid byte, -1 when the buffer holds none
  std::int32_t lineEndLength_ = 0;
  std::int64_t consumed_ = 0;  // bytes taken by the records read so far, line ends and mark included
  std::int64_t filePos_ = 0;   // range offset where the next block read starts
};

// A fixed-length record must leave one byte of the buffer free; raises EInOutError otherwise.
// Tested at every read, so a /F=n that is too large is reported at the first record.
void CheckFixedRecordFits(std::int32_t recordLength, std::int32_t bufferSize);
