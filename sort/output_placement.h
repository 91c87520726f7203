// Placing the result of a sort job. An output or duplicate file that exists is replaced only by a
// complete new one: the merged result is renamed over it in one step, or a new file is written
// next to it and renamed over it at the end, so that after any failure the old file is still there
// and the partial one is gone. Where the system allows it (Linux, on most file systems) the new
// file has no name until it is complete, so that not even a process that is killed leaves it
// behind; elsewhere it is written under a name of its own, which its run claims while it exists,
// so that the next run removes it if that run died. Devices and FIFOs are written into directly. A symbolic link keeps pointing where it did:
// its target receives the result.
//
// Also the checks, made before the input is read, that the files named for a job keep apart.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_system.h"
#include "sort/result_place.h"

// The file that will replace one file of the job, or that file itself when it is a device or FIFO.
class ReplacementFile {
 public:
  // Resolves links and creates the new file next to the target, for its owner alone; raises
  // EInOutError naming the target when that fails.
  explicit ReplacementFile(const std::string& name);
  // Removes the new file unless it took the target's place or is kept.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The file to write, open for writing: the new file, or the device or FIFO itself, opened now.
  File OpenWrite() const;
  // Fills the new file with a copy of source by the way copy, or the device or FIFO. A new file
  // without a name, which no path reaches, takes the block copy through its descriptor: it is
  // made only where that is the one way there is.
  void CopyFrom(const std::string& source, FileCopy copy) const;
  // The name of the file written: the new file's, or the device's or FIFO's. Empty while the new
  // file has no name.
  const std::string& WritePath() const noexcept { return direct_ ? target_ : temporary_; }
  // Whether the target itself is written (a device or FIFO): there is no new file.
  bool Direct() const noexcept { return direct_; }
  // Gives the complete new file its name next to the target where it has none yet, and returns
  // that name; raises EInOutError when it cannot.
  const std::string& Name();
  // Names the written file where it has no name yet, gives it the permissions of the one it
  // replaces (those of a new file when there is none) and renames it over the target; raises
  // EInOutError when any of them fails.
  void Commit();
  // The new file stays where it is when the object goes: it is a complete result that could not
  // take its place.
  void Keep() noexcept { kept_ = true; }

 private:
  std::string target_;
  bool direct_ = false;  // the target is written into directly
  File unnamed_;         // the new file while it has no name, and until the object goes
  File claim_;           // the claim on a new file made with a name, until the object goes
  std::string temporary_;  // the new file's name; empty while it has none or there is no new file
  bool committed_ = false;
  bool kept_ = false;
};

// The file the result is written into when the output is a stream (standard output, a device or
// a FIFO, also through a link): the output as the user named it when it names one itself, else
// the file its link leads to. Empty for an output that is replaced by a complete new file.
std::optional<std::string> StreamOutputPath(const std::string& output);

// Puts the final temporary file source in place as output. It takes the output's name in one
// rename and then the output's permissions; where that fails (another file system), it is copied
// next to the output, and the copy takes them and then the name. An output that is a device or
// FIFO receives a copy; a failure there raises EInOutError with the system's reason. When nothing
// works, raises EAbort "Can't rename ..." with the reason the rename failed for on a line of its
// own, and after it the reason each copy failed for, each on a line of its own unless it repeats
// one given already.
//
// result says where the complete result is while this runs and after it raises: under the final
// name (source) until the output holds it, then the output; the stream for a device or FIFO, which
// is not given the result a second time.
void PlaceResult(const std::string& source, const std::string& output, ResultPlace& result);

// Removes the new files that runs which died left next to the file a job names (a complete result
// or a part of one, under a name of its own), where it is no stream: nobody claims them. Returns
// those that stay although nobody is known to claim them, for the job to name.
std::vector<std::string> RemoveUnclaimedResults(const std::string& name);

// Removes the merged result once the output holds it. A failure raises EInOutError: a result left
// behind would stop every later run in its directory.
void RemovePlacedResult(const std::string& path);

// The files a job names, for the checks below.
struct JobFiles {
  std::string input;
  std::string output;
  std::string dupFile;   // empty when duplicates are dropped without a file, or kept
  std::string tempPath;  // empty (the current directory) or ending in PathDelimiter
};

// Raises EAbort, before anything is read or written, when the input, the output or the duplicate
// file is one of the run's own files in the temporary directory (the lock file, $Mirdax.in,
// the merged result, a run file), when the output or the duplicate file bears such a name in any
// other directory (another run's files), when the output or the duplicate file is a directory, cannot be
// created in its directory or may not be written, or when the duplicate file is the output or the
// input. Each message names both files, or the file and the reason.
void CheckJobFiles(const JobFiles& files);

// Raises EAbort when anything is under the final name finalName, in words that say what is there:
// a complete sorted result that an earlier run could not place (which a run must neither overwrite
// nor take for its own), or something no run makes (a directory, a link, a FIFO).
void CheckNoLeftoverResult(const std::string& finalName);

// Whether an existing file is refused as a target: the system denies writing it, or its
// permission bits forbid it to a process that is not privileged.
bool WriteRefused(const WriteAccess& access);
