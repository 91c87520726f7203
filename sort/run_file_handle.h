// The merge's handle on one run file. Opening, closing and deleting report a failed file
// operation as a false result (with the reason kept in LastError); every other error (out of
// memory, an interrupt) passes through, as does an error while reading.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "records/text_file.h"
#include "sort/run_cursor.h"

enum class OpenFor { Reading, Writing };

class TKzFile {
 public:
  std::string FileName;
  std::int32_t RecordLength = 0;
  std::unique_ptr<TKzTextFile> TextFile;
  bool Active = false;
  // The place in the run while reading.
  RunCursor Cursor;
  // Why the last false result came about.
  std::string LastError;

  // Opens an existing run file for reading, or creates one for writing.
  bool Open(const std::string& fileName, OpenFor use);
  // Reads the next record into the cursor; false at the end.
  bool Next();
  // Closes the record file, flushing what was written.
  bool Close();
  // Closes the record file without finishing it, after an error of the merge.
  void Abandon() noexcept;
  // Forgets the file's state and deletes the file.
  bool Delete();
};
