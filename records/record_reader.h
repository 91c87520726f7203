// Reads the records of a byte range of an open file, in order, through a buffer of its own: line
// records (any mix of CR LF, LF CR, LF and CR) or fixed-length records. The range is a whole
// file for the record file class, or one stretch of a run file for a key-range merge. Reads are
// positioned, so several readers may share one file.
//
// A whole input may also be read as a stream (standard input, a pipe, a FIFO, a device), whose
// size is known only once its end has come. Only the filling of the buffer differs: the stream is
// read in order, in large blocks into a store of its own that fills the buffer, and always at
// least kLookahead bytes beyond the buffer, so that until its end has been read, at least that
// many bytes are known to follow the buffer. Every decision the record
// splitting takes by the size (is this byte the very last, does the buffer reach the end, is one
// byte left after a full buffer) then comes out as the same bytes in a file would make it, with
// the size taken as unknown, so larger than any offset, until the end is read.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "records/record_format.h"

// How a whole input is read: by positioned reads up to its size, or in order to its end.
enum class ReadMode { Positioned, Sequential };

// Where a line record ends: at any of the four line ends (the input's), or only at an LF that a
// CR stands before, cut off with it (files whose every record is followed by CR LF and that never
// carry the mark, so a final byte 26 is data: the program's own run files, records/run_file.h).
enum class LineEnds { Any, CrLf };

// A record start of a file read by positioned reads, and the file's size as its reader took it.
struct FromRecordStart {
  std::int64_t offset;
  std::int64_t fileSize;
};

class RecordReader {
 public:
  // Bytes a stream is read beyond the buffer at least: enough to know that a byte 26 after a full
  // buffer is not the last byte, which takes the byte after it.
  static constexpr std::int32_t kLookahead = 2;
  // A stream's store, and so its reads: as large as the pipe the reader asks for, so that one
  // read takes what the writer could put ahead (a read per buffer cost a seventh more time for
  // cat f | mirdax - out at 256 MiB); never smaller than the buffer and the lookahead.
  static constexpr std::int32_t kStoreSize = std::int32_t{1} << 20;

  // Reads the whole file (which must outlive the reader); the first block is read at once.
  // recordLength 0 means line records, n > 0 fixed-length records of n bytes. Positioned: the
  // bytes the file holds now, up to its size now; bytes appended meanwhile are not read, and a file
  // that becomes shorter than that raises EInOutError naming it (a record read from it would be
  // another than the file held). Sequential: from the file's position to its end, whatever its size
  // claims.
  // storeSize: the size of a stream's reads, at least the buffer size and kLookahead (tests make
  // it small, so that its edges fall among the records).
  // lineEnds CrLf (positioned reads only) takes the mark rule Data: such files never carry the mark.
  RecordReader(File& file, ReadMode mode, std::int32_t recordLength, std::int32_t bufferSize, EofMarkRule markRule,
               std::int32_t storeSize = kStoreSize, LineEnds lineEnds = LineEnds::Any);
  // Reads bytes begin..end of the file, and never a byte beyond end; a file that ends before end
  // raises as above.
  RecordReader(File& file, std::int64_t begin, std::int64_t end, std::int32_t recordLength, std::int32_t bufferSize,
               EofMarkRule markRule, LineEnds lineEnds = LineEnds::Any);
  // Reads the file from a record start on, giving the records, the errors and the end that the
  // reader of the whole file (Positioned, of that size) gives from there: whatever its buffer held
  // before, that reader refills so that a record that needs more room starts a fresh block, as
  // this one starts. Consumed() counts from the record start. Nothing beyond fileSize is read.
  RecordReader(File& file, FromRecordStart from, std::int32_t recordLength, std::int32_t bufferSize,
               EofMarkRule markRule);
  // Reads bytes of a stream held in memory from a record start on, as the reader of the whole
  // stream reads them there. size: the stream's bytes from the record start on, or INT64_MAX while
  // its end is not read, and the bytes must then reach at least a buffer and the lookahead beyond
  // every record asked for.
  RecordReader(std::string_view bytes, std::int64_t size, std::int32_t recordLength, std::int32_t bufferSize,
               EofMarkRule markRule);
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // True when every byte of the range has been taken by records or skipped as the mark.
  bool Eof() const noexcept { return consumed_ == size_; }
  // The bytes of the range that the records read so far took, line ends and mark included.
  std::int64_t Consumed() const noexcept { return consumed_; }
  // The bytes of the range as taken when the reader was made; INT64_MAX for a stream until its
  // end has been read.
  std::int64_t Size() const noexcept { return size_; }
  // Hands a stream on to readers of its bytes in memory: appends to into the bytes read from it
  // that no record took yet, in order, and says whether its end has been read. The reader reads
  // no more after that.
  bool HandOver(std::vector<char>& into);
  // The next record without its line end; valid until the next call on this reader. A fixed
  // length that leaves no byte of the buffer free raises EInOutError here, at every read.
  std::string_view ReadRecord() {
    if (recordLength_ > 0) return ReadFixedRecord();
    return crLfOnly_ ? ReadCrLfRecord() : ReadLineRecord();
  }

  // Raises the EInOutError of a file whose bytes changed while it was read: how says what changed.
  [[noreturn]] static void RaiseChangedWhileRead(const File& file, const char* how);
  // What changed: the file lost bytes it had when it was opened, or bytes read twice differ.
  static constexpr const char* kShorterThanAtOpen = "the file is shorter than when it was opened";
  static constexpr const char* kChangedWhileRead = "the file changed while it was read";
  // What a reader by LineEnds::CrLf raises for a record without its CR LF, and what the run files'
  // probe raises for a record cut short.
  static constexpr const char* kRunFileDamaged = "Run file damaged: record without its line end";

 private:
  // What every reader starts from: the source (a file, or bytes in memory), the range's offset in
  // it, its size and the offset no read goes past (-1: the size); the buffer made, nothing read.
  RecordReader(File* file, const char* memory, std::int64_t begin, std::int64_t size, std::int64_t limit,
               std::int32_t recordLength, std::int32_t bufferSize, EofMarkRule markRule, bool sequential,
               LineEnds lineEnds = LineEnds::Any);
  std::string_view ReadLineRecord();
  // A record of a file by LineEnds::CrLf: up to the next LF, whose CR is cut off with it. Every
  // record but one that crosses the buffer's end is found here, in the buffer as it stands.
  std::string_view ReadCrLfRecord() {
    const char* start = buffer_.get() + bufferPos_;
    const auto left = static_cast<std::size_t>(bufferLast_ + 1 - bufferPos_);
    const char* lf = static_cast<const char*>(std::memchr(start, kLf, left));
    if (lf == nullptr || lf == start || lf[-1] != kCr) return ReadCrLfRecordAcross();
    const auto length = static_cast<std::int32_t>(lf - start);
    bufferPos_ += length + 1;
    consumed_ += length + 1;
    return {start, static_cast<std::size_t>(length - 1)};
  }
  // The rest of ReadCrLfRecord: the end of the range, a refill, or a record without its CR LF.
  std::string_view ReadCrLfRecordAcross();
  std::string_view ReadFixedRecord();
  void FillFirstBlock();
  // Reads up to n bytes at range offset at, stopping at the range's limit.
  std::size_t ReadBlock(char* into, std::int32_t n, std::int64_t at);
  // Fills the buffer from index at on with the bytes that follow filePos_, as far as it takes
  // them; returns how many it took. A stream's bytes read ahead must stand at index at.
  std::int32_t Fill(std::int32_t at);
  std::int32_t FillFromStream(std::int32_t at);
  void Refill();
  // Index of the first CR or LF from pos on, or -1; sets lineEndLength_.
  std::int32_t FindLineEnd(std::int32_t pos);
  bool SafelyDelimited(std::int32_t lineEnd) const noexcept;
  bool BufferReachesEnd() const noexcept;
  void TakeMarkAfterFullBuffer();

  // The file read, or the bytes in memory read in its place.
  File* const file_;
  const char* const memory_ = nullptr;
  // Invariants while reading: the buffer holds the range's bytes consumed_ - bufferPos_ through
  // consumed_ - bufferPos_ + bufferLast_, and begin_ + filePos_ is the file offset just past them.
  // A stream's bytes read ahead follow them in the store, store_[storePos_ .. storeEnd_); until
  // the stream's end is read there are kLookahead of them or more.
  std::unique_ptr<char[]> buffer_;
  const std::int64_t begin_;
  // Bytes in the range, taken when the reader was made; for a stream, INT64_MAX until its end is
  // read, then the stream's length.
  std::int64_t size_;
  const std::int64_t limit_;  // range offset no read goes past
  const std::int32_t bufferSize_;
  const std::int32_t recordLength_;
  const bool markIsData_;
  const bool sequential_;
  const bool crLfOnly_;
  std::int32_t bufferPos_ = 0;    // index of the next record's first byte
  std::int32_t bufferLast_ = -1;  // index of the last valid byte, -1 when the buffer holds none
  std::int32_t lineEndLength_ = 0;
  std::int64_t consumed_ = 0;  // bytes taken by the records read so far, line ends and mark included
  std::int64_t filePos_ = 0;   // range offset where the next block read starts
  // A stream's store, after the fields that every record touches; empty for positioned reads.
  std::unique_ptr<char[]> store_;
  std::int32_t storeSize_ = 0;
  std::int32_t storePos_ = 0;
  std::int32_t storeEnd_ = 0;
};
