#include "sort/run_file.h"

#include <exception>

#include "platform/file_system.h"

namespace {

constexpr std::int32_t kBufferSize = 32768;

}  // namespace

bool TKzFile::Open(const std::string& fileName, bool forWriting) {
  FileName = fileName;
  HasRecord = false;
  Current = {};
  TextFile.reset();
  if (forWriting) {
    Active = false;
    try {
      auto file = std::make_unique<TKzTextFile>();
      file->Prepare(FileName, RecordLength, kBufferSize);
      // Run files live in a directory that may be shared: a planted link must not redirect them.
      file->OpenWrite(0, false, true);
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
    file->Prepare(FileName, RecordLength, kBufferSize);
    // The program's own files carry no end-of-file mark: a final byte 26 is data.
    file->OpenRead(false);
    TextFile = std::move(file);
    return true;
  } catch (const std::exception& e) {
    LastError = e.what();
    return false;
  }
}

bool TKzFile::Next() {
  if (!Active || !TextFile) return false;
  Current = {};
  HasRecord = !TextFile->Eof();
  if (HasRecord) Current = TextFile->ReadRecord();
  return HasRecord;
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
  HasRecord = false;
  Current = {};
  try {
    TextFile->Close();
    TextFile.reset();
    return true;
  } catch (const std::exception& e) {
    TextFile.reset();
    LastError = e.what();
    return false;
  }
}

bool TKzFile::Delete() {
  Active = false;
  HasRecord = false;
  Current = {};
  std::string reason;
  if (RemoveFile(FileName, &reason)) return true;
  LastError = "cannot delete " + FileName + ": " + reason;
  return false;
}
