// The record file: the one class through which the program reads and writes line records (any
// mix of CR LF, LF CR, LF and CR) or fixed-length records, a file at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "records/record_format.h"
#include "records/record_reader.h"
#include "records/record_writer.h"

// How OpenWrite makes the file: Replace empties or creates it; Fresh removes an existing entry
// first and creates the file exclusively without following a symbolic link (for the shared
// temporary directory).
enum class CreateMode { Replace, Fresh };

class TKzTextFile {
 public:
  TKzTextFile() = default;
  // A file open for reading is closed. A file open for writing must have been closed: going
  // without Close while no error is unwinding is a program error, never a silent loss.
  ~TKzTextFile();
  TKzTextFile(const TKzTextFile&) = delete;
  TKzTextFile& operator=(const TKzTextFile&) = delete;

  // Binds the object to a file (bufferSize kept within 255..1,048,576). recordLength 0 means
  // line records, n > 0 fixed-length records; negative raises EAbort.
  void Prepare(const std::string& fileName, std::int32_t recordLength, std::int32_t bufferSize);

  // Opens the file for reading and reads the first block. Sequential reads anything that can be
  // read from its start to its end, whatever its size claims: standard input when the name is
  // "-", a pipe, a FIFO (the open waits for a writer), a device, a file.
  // lineEnds CrLf: records each followed by CR LF, read by positioned reads (the run files).
  void OpenRead(EofMarkRule markRule = EofMarkRule::Skip, ReadMode mode = ReadMode::Positioned,
                LineEnds lineEnds = LineEnds::Any);
  bool Eof() const noexcept { return !reader_ || reader_->Eof(); }
  // The next record without its line end; valid until the next call on this object.
  std::string_view ReadRecord();

  // Creates the file for writing: line records each followed by CR LF, no end-of-file mark.
  void OpenWrite(CreateMode mode = CreateMode::Replace);
  // Writes into a file that its maker opened, as OpenWrite writes into one it creates.
  void OpenWrite(File file);
  void WriteRecord(std::string_view record);

  // Finishes writing (everything written) and closes the file.
  // After a failure the file is closed all the same and the error raised.
  void Close();
  // Closes without finishing what is written, after an error that makes the file useless.
  void Abandon() noexcept;

  const std::string& FileName() const noexcept { return fileName_; }
  std::int32_t BufferSize() const noexcept { return bufferSize_; }
  // The open file, for readers of other byte ranges of it.
  File& SharedFile() noexcept { return file_; }
  RecordReader& Reader() { return *reader_; }
  RecordWriter& Writer() { return *writer_; }

 private:
  File file_;
  std::string fileName_;
  std::int32_t bufferSize_ = 0;
  std::int32_t recordLength_ = 0;
  // One of them while the file is open; declared after file_, so they go before it.
  std::optional<RecordReader> reader_;
  std::optional<RecordWriter> writer_;
};
