// Placing the result of a sort job. An output or duplicate file that exists is replaced only by a
// complete new one: the new file is written next to it under a name of its own and renamed over
// it at the end, so that after any failure the old file is still there and the partial one is
// gone. Devices and FIFOs are written into directly. A symbolic link keeps pointing where it did:
// its target receives the result.
//
// Also the checks, made before the input is read, that the files named for a job keep apart.
#pragma once

#include <string>

#include "platform/file_system.h"

// The file that will replace one file of the job, or that file itself when it is a device or FIFO.
class ReplacementFile {
 public:
  // Resolves links and creates the new file next to the target; raises EInOutError naming the
  // target when that fails.
  explicit ReplacementFile(const std::string& name);
  // Removes the new file unless it took the target's place.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The file to write: the new file, or the device or FIFO itself.
  const std::string& WritePath() const noexcept { return temporary_.empty() ? target_ : temporary_; }
  // Gives the written file the permissions of the one it replaces (those of a new file when there
  // is none) and renames it over the target; raises EInOutError when either fails.
  void Commit();

 private:
  std::string target_;
  std::string temporary_;  // empty when the target is written into directly
  bool committed_ = false;
};

// Puts the final temporary file source in place as output: renamed over it in one step, or, when
// that fails (another file system), copied next to it and renamed there. An output that is a
// device or FIFO receives a copy; a failure there raises EInOutError with the system's reason.
// When nothing works, raises EAbort "Can't rename ..." and leaves source where it is.
void PlaceResult(const std::string& source, const std::string& output);

// Copies a file block by block; false on any failure, leaving the target as far as it was written.
bool CopyFileBlocks(const std::string& source, const std::string& dest);

// The files a job names, for the checks below.
struct JobFiles {
  std::string input;
  std::string output;
  std::string dupFile;   // empty when duplicates are dropped without a file, or kept
  std::string tempPath;  // empty (the current directory) or ending in PathDelimiter
  std::string runPrefix;
  std::string runSuffix;
};

// Raises EAbort, before anything is read or written, when the input is a temporary file of the
// run, when an existing output may not be written, or when the duplicate file cannot be created
// or is the output, the input or a temporary file of the run. Each message names both files.
void CheckJobFiles(const JobFiles& files);

// Whether an existing file is refused as a target: the system denies writing it, or its
// permission bits forbid it to a process that is not privileged.
bool WriteRefused(const WriteAccess& access);
