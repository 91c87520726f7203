/*
 * Carries one run file through a merge: created or opened, read through the cursor, closed,
 * deleted. File errors from Open and Close become false, while Next passes on what reading throws.
 * After Open for reading, the cursor has no record until the first Next.
 */
#include "sort/run_file_handle.h"

#include "platform/errors.h"
#include "platform/file_system.h"
#include "records/run_file.h"

void TKzFile::Abandon() noexcept {
  Cursor.Detach();
  if (TextFile) TextFile->Abandon();
  TextFile.reset();
}

bool TKzFile::Open(const std::string& fileName, OpenFor use) {
  // A handle can be reused: a file still open is dropped unfinished before FileName changes.
  Abandon();
  FileName = fileName;
  if (use == OpenFor::Writing) {
    Active = false;
    try {
      auto file = std::make_unique<TKzTextFile>();
      CreateRunFile(*file, FileName, RecordLength);
      TextFile = std::move(file);
      Active = true;
      return true;
    } catch (const EInOutError& e) {
      LastError = e.Message();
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
    OpenRunFile(*file, FileName, RecordLength);
    // Stored only once OpenRunFile has succeeded; otherwise it stays null, and Next and Close
    // return false although Active is true.
    TextFile = std::move(file);
    Cursor.Attach(TextFile->Reader());
    return true;
  } catch (const EInOutError& e) {
    LastError = e.Message();
    return false;
  }
}

bool TKzFile::Next() {
  if (!Active || !TextFile) return false;
  return Cursor.Advance();
}

bool TKzFile::Close() {
  if (!Active || !TextFile) return false;
  Cursor.Detach();
  try {
    TextFile->Close();
    TextFile.reset();
    return true;
  } catch (const EInOutError& e) {
    TextFile.reset();
    LastError = e.Message();
    return false;
  }
}

bool TKzFile::Delete() {
  // From here on Next and Close return false until a later Open succeeds.
  Active = false;
  Cursor.Detach();
  std::string reason;
  if (RemoveFile(FileName, &reason)) return true;
  LastError = "cannot delete " + FileName + ": " + reason;
  return false;
}
