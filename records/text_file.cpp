/*
 * Runs one file at a time in either direction, through a reader or a writer built over the same
 * file object. Prepare must come first, since the opens take the name, record length and buffer
 * size from it. Close finishes the writer before closing the file, and a failure on the way ends
 * in Abandon.
 */
#include "records/text_file.h"

#include <algorithm>
#include <utility>

#include "platform/errors.h"
#include "platform/file_system.h"

// The writer's own destructor holds the rule: while an error unwinds, a half-written file is
// dropped with it.
TKzTextFile::~TKzTextFile() = default;

void TKzTextFile::Prepare(const std::string& fileName, std::int32_t recordLength, std::int32_t bufferSize) {
  if (recordLength < 0) RaiseError("Invalid Record Lenght");
  fileName_ = fileName;
  recordLength_ = recordLength;
  bufferSize_ = std::clamp(bufferSize, kMinBufferSize, kMaxBufferSize);
}

void TKzTextFile::OpenRead(EofMarkRule markRule, ReadMode mode, LineEnds lineEnds) {
  writer_.reset();
  if (mode == ReadMode::Positioned) {
    file_ = File::OpenRead(fileName_);
  } else {
    file_ = fileName_ == StandardStreamName ? File::StandardInput(fileName_) : File::OpenStream(fileName_);
  }
  reader_.emplace(file_, mode, recordLength_, bufferSize_, markRule, RecordReader::kStoreSize, lineEnds);
}

std::string_view TKzTextFile::ReadRecord() {
  if (writer_) RaiseInOutError("Invalid direction for reading file");
  // Reached when nothing is open, as after Close, so a late read reports the end of the file.
  if (!reader_) RaiseInOutError("Read beyond end of file");
  return reader_->ReadRecord();
}

void TKzTextFile::OpenWrite(CreateMode mode) {
  reader_.reset();
  file_ = mode == CreateMode::Fresh ? File::CreateFresh(fileName_) : File::Create(fileName_);
  writer_.emplace(file_, recordLength_, bufferSize_);
}

void TKzTextFile::OpenWrite(File file) {
  reader_.reset();
  file_ = std::move(file);
  writer_.emplace(file_, recordLength_, bufferSize_);
}

void TKzTextFile::WriteRecord(std::string_view record) {
  if (!writer_) RaiseInOutError("File not open for writing");
  writer_->Write(record);
}

void TKzTextFile::Close() {
  if (!file_.IsOpen()) return;
  if (writer_) {
    try {
      writer_->Finish();
    } catch (...) {
      Abandon();
      throw;
    }
    writer_.reset();
  }
  reader_.reset();
  file_.Close();
}

void TKzTextFile::Abandon() noexcept {
  // The writer is told first, because its destructor takes a writer that was neither finished nor
  // abandoned for a program error.
  if (writer_) writer_->Abandon();
  writer_.reset();
  reader_.reset();
  file_ = File();
}
