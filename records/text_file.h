// The record file: reads and writes line records (any mix of CR LF, LF CR, LF and CR) or
// fixed-length records through its own buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "records/block_writer.h"

class TKzTextFile {
 public:
  TKzTextFile() = default;
  // Closes a file that is still open (flushing what was written), ignoring errors.
  ~TKzTextFile();
  TKzTextFile(const TKzTextFile&) = delete;
  TKzTextFile& operator=(const TKzTextFile&) = delete;

  // Binds the object to a file and allocates the buffer (bufferSize kept within 255..1,048,576).
  // recordLength 0 means line records, n > 0 fixed-length records; negative raises EAbort.
  void Prepare(const std::string& fileName, std::int32_t recordLength, std::int32_t bufferSize);

  // Opens the file for reading. With eofMarkRule a final byte 26 is an end-of-file mark, not
  // data; the program's own files never carry the mark and are read with eofMarkRule false.
  void OpenRead(bool eofMarkRule = true);
  bool Eof() const noexcept { return consumed_ == fileSize_; }
  // The next record without its line end; valid until the next call on this object.
  std::string_view ReadRecord();

  // Creates the file (replacing one of that name) for writing with line-end type 0..3
  // (CR LF, LF CR, LF, CR). With freshCreate an existing entry is removed first and the file is
  // created exclusively without following a symbolic link (for shared temporary directories).
  void OpenWrite(std::uint8_t lineEndType, bool eofMark, bool freshCreate = false);
  void WriteRecord(std::string_view record);

  // Finishes writing (end-of-file mark when asked for, flush) and closes the file.
  void Close();

  const std::string& FileName() const noexcept { return fileName_; }
  std::int32_t BufferSize() const noexcept { return bufferSize_; }

 private:
  std::string_view ReadFixedRecord();
  void FillFirstBlock();
  void Refill();
  // Index of the first CR or LF from pos on, or -1; sets lineEndLength_.
  std::int32_t FindLineEnd(std::int32_t pos);
  bool SafelyDelimited(std::int32_t lineEnd) const noexcept;
  bool BufferReachesEnd() const noexcept;
  void TakeMarkAfterFullBuffer();
  // Buffers text and its line end as one piece, never split between two block writes.
  void PutText(std::string_view text, std::string_view lineEnd);
  void Flush();
  void WriteStage();

  File file_;
  std::string fileName_;
  std::unique_ptr<char[]> buffer_;
  std::int32_t bufferSize_ = 0;
  std::int32_t recordLength_ = 0;
  // Reading: index of the next record's first byte. Writing: bytes held in the buffer.
  std::int32_t bufferPos_ = 0;
  // Index of the last valid byte in the buffer, -1 when it holds none.
  std::int32_t bufferLast_ = -1;
  std::int32_t lineEndLength_ = 0;
  // Writing: the staging area that the buffer moves through, and the bytes of it already
  // flushed from the buffer but not yet written to the file.
  std::int64_t stageSize_ = 0;
  std::int64_t stageUsed_ = 0;
  std::unique_ptr<char[]> spareStage_;
  // Declared after file_ so that it stops before the file goes.
  std::unique_ptr<BlockWriter> writer_;
  // Bytes of the file taken by the records read so far, line ends and a skipped mark included.
  std::int64_t consumed_ = 0;
  std::int64_t fileSize_ = 0;
  // File offset just past the buffer's data: where the next block read starts.
  std::int64_t filePos_ = 0;
  char lineEnd_[2] = {'\r', '\n'};
  std::uint8_t lineEndType_ = 0;
  bool writing_ = false;
  bool eofMark_ = false;
  bool eofMarkRule_ = true;
};
