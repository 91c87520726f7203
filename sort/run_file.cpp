/*
 * Opens, reads, writes and deletes one run file, turning standard exceptions from opening, writing
 * and closing into false with the text in LastError. Opening for reading only attaches the cursor
 * to the file's reader; the first Next fetches a record. Errors thrown while reading pass through
 * Next.
 */
#include "sort/run_file.h"

#include <exception>

#include "platform/file_system.h"
#include "records/record_format.h"

void TKzFile::Abandon() noexcept {
  // The cursor points at TextFile's reader, so it lets go before that object is destroyed.
  Cursor.Detach();
  if (TextFile) TextFile->Abandon();
  TextFile.reset();
}

bool TKzFile::Open(const std::string& fileName, bool forWriting) {
  Abandon();
  FileName = fileName;
  if (forWriting) {
    // Stays false until the file is created, so after a failure Next, Write and Close return
    // false.
    Active = false;
    try {
      auto file = std::make_unique<TKzTextFile>();
      file->Prepare(FileName, RecordLength, kRecordBufferSize);
      // Run files live in a directory that may be shared: a planted link must not redirect them.
      file->OpenWrite(kCrLfLineEnd, false, CreateMode::Fresh);
      TextFile = std::move(file);
      Active = true;
      return true;
    } catch (const std::exception& e) {
      LastError = e.what();
      return false;
    }
  }
  Active = FileExists(FileName);
  if (!Active) {
    LastError = "cannot open " + FileName + ": run file not found";
    return false;
  }
  try {
    auto file = std::make_unique<TKzTextFile>();
    file->Prepare(FileName, RecordLength, kRecordBufferSize);
    file->OpenRead(kRunFileMarkRule);
    TextFile = std::move(file);
    Cursor.Attach(TextFile->Reader());
    return true;
  } catch (const std::exception& e) {
    LastError = e.what();
    return false;
  }
}

bool TKzFile::Next() {
  if (!Active || !TextFile) return false;
  return Cursor.Advance();
}

bool TKzFile::Write(std::string_view record) {
  if (!Active || !TextFile) return false;
  try {
    TextFile->WriteRecord(record);
    return true;
  } catch (const std::exception& e) {
    LastError = e.what();
    return false;
  }
}

bool TKzFile::Close() {
  if (!Active || !TextFile) return false;
  Cursor.Detach();
  try {
    TextFile->Close();
    TextFile.reset();
    return true;
  } catch (const std::exception& e) {
    // Dropped on failure too, so a second Close returns false instead of closing again.
    TextFile.reset();
    LastError = e.what();
    return false;
  }
}

bool TKzFile::Delete() {
  Active = false;
  Cursor.Detach();
  std::string reason;
  if (RemoveFile(FileName, &reason)) return true;
  LastError = "cannot delete " + FileName + ": " + reason;
  return false;
}
