// One whole sort job: options, reading within the memory budget, sorted run files, the merge,
// and placing the result at the output (directly, or through the header and duplicate pass).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/sort_parser.h"
#include "platform/string_list.h"
#include "platform/task_group.h"
#include "sort/cascade_scheduler.h"
#include "sort/file_merge.h"
#include "sort/progress_event.h"
#include "sort/result_place.h"
#include "sort/run_buffer.h"
#include "sort/run_fill.h"

class TKzFileSorter {
 public:
  TProgressEvent OnProgress;
  // Beside OnProgress, and left unassigned with it under /Q: the figure of the phase under way
  // between its messages, for the merge's walk to give while it waits for a group.
  TProgressTick OnProgressTick;
  // Under /Q, in place of OnProgress, the one message a quiet job still gives: that it waits for
  // another run's lock.
  TProgressEvent OnQuietWait;
  TKzSortParser Parser;
  TKzFileMerge Merge;
  TStringList HeaderList;
  RunBuffer RecordList;
  std::int64_t RunCount = 0;
  std::uint64_t MemoryUsed = 0;
  // The CPUs the sort of a run and the merge may keep busy: the machine's unless set.
  unsigned Threads = HardwareThreads();
  // When the merge's first groups start: while later runs are read where the job has two or
  // more CPUs and the budget's margin holds their buffers (see CascadePlan); so on any machine and
  // budget, as many at once as the CPUs let (tests); or all after the reading.
  enum class MergeStart { Decided, Ahead, AfterReading };
  MergeStart Merging = MergeStart::Decided;
  // Stretches a sorted run is written in when set (tests, so that they are written side by side at
  // any size and budget); 0 lets the run's size, Threads and the budget decide.
  std::size_t RunSliceCount = 0;
  // Pieces of a file input read side by side when set (tests, so that the input is cut on any
  // machine), and the input bytes of a piece; 0 lets Threads decide.
  unsigned ReadPieces = 0;
  std::int64_t ReadPieceSize = std::int64_t{1} << 20;

  TKzFileSorter();
  TKzFileSorter(const TKzFileSorter&) = delete;
  TKzFileSorter& operator=(const TKzFileSorter&) = delete;

  // Set by an Execute that raised when the complete sorted result could not be placed and stays:
  // its name (in the temporary directory, or next to the output).
  std::string KeptResult;
  // Set by Execute when files of the run could not be removed, even when tried again at the end:
  // one line for each, "Cannot delete file "<name>": <reason>". Only a lock file can stay after a
  // job that returns: the job then failed to leave the temporary directory as it found it.
  std::vector<std::string> UndeletedFiles;
  // Set by Execute: files of the pattern of a new file beside the output or the duplicate file that
  // a run left and that may not be removed or whose run cannot be told gone.
  std::vector<std::string> StrayFiles;

  // Whether the output holds the sorted result (a file output, once it is in place), also when
  // Execute raised after that.
  bool OutputHoldsResult() const noexcept { return result_.kind == ResultPlace::Kind::Output; }

  // Runs the whole job; returns only when the output is in place, raises otherwise, an interrupt
  // too (EInterrupt). Either way the files the job created are gone, but for KeptResult and
  // UndeletedFiles.
  void Execute(const std::string& commandLine);
  // Sorts RecordList and writes it as run file RunCount; returns the bytes the file holds.
  std::uint64_t WriteRun();
  // How many groups of the last Execute were merged into a file named after their runs while
  // later runs were read.
  std::int64_t AheadGroups() const noexcept { return aheadGroups_; }
  // Copies the final temporary file to the output: header lines first, then the records, without
  // duplicate keys when asked; deletes the source. Count receives the records written.
  void FinishOutput(const std::string& source, std::uint64_t& count);
  void Progress(const ProgressLine& line) const;

  // The plain console writer: each progress message as one line.
  static void ConsoleProgress(const ProgressLine& line);

 private:
  void Run(const std::string& commandLine);
  // Everything from reading the input to the placed output, while the directory is locked.
  void SortAndPlace();
  // inputSize: empty when the input is a stream.
  void ReserveRunMemory(std::optional<std::uint64_t> inputSize);
  // Writes the records of entries from..to, in their order, to out.
  void WriteEntries(std::size_t from, std::size_t to, RecordWriter& out) const;
  // How many stretches of the run file a sorted run is written in, each by a thread of its own.
  std::size_t RunSlices(std::size_t records) const;
  // The memory the reading holds beside the run, for an input read so, with fill.
  std::uint64_t ReadingMemory(ReadMode mode, const RunFillSettings& fill) const;
  // Whether the merged result is read by a pass of its own (header lines, duplicates) on its way
  // to the output, rather than placed as it is.
  bool HasFinalPass() const noexcept { return Parser.IgnoreDuplicates || Parser.HeaderLines != 0; }
  void RemoveOwnFiles() noexcept;

  ResultPlace result_;
  // The stream the last merge group writes into, when not empty.
  std::string finalStream_;
  std::int64_t aheadGroups_ = 0;
  // How far the reading has come, for the lines that say so: the input's bytes read, and its size
  // (0 for a stream).
  std::uint64_t readBytes_ = 0;
  std::uint64_t inputBytes_ = 0;
  // Files of the run that a removal could not take on the way, for the cleanup to try again.
  std::vector<std::string> leftovers_;
};
