// One whole sort job: options, reading within the memory budget, sorted run files, the merge,
// and placing the result at the output (directly, or through the header and duplicate pass).
#pragma once

#include <cstdint>
#include <string>

#include "cmdline/sort_parser.h"
#include "platform/string_list.h"
#include "sort/file_merge.h"
#include "sort/progress_event.h"
#include "sort/run_buffer.h"

class TKzFileSorter {
 public:
  TProgressEvent OnProgress;
  TKzSortParser Parser;
  TKzFileMerge Merge;
  TStringList HeaderList;
  RunBuffer RecordList;
  std::int64_t RunCount = 0;
  std::uint64_t MemoryUsed = 0;

  TKzFileSorter();
  TKzFileSorter(const TKzFileSorter&) = delete;
  TKzFileSorter& operator=(const TKzFileSorter&) = delete;

  // Set by an interrupted Execute when the complete sorted result stays in the temporary
  // directory, not yet placed: its name.
  std::string InterruptedResult;

  // Runs the whole job; returns only when the output is in place, raises otherwise. After an
  // interrupt (EInterrupt) the job's run files are gone; see InterruptedResult.
  void Execute(const std::string& commandLine);
  // Sorts RecordList and writes it as run file RunCount.
  void WriteRun();
  // Copies the final temporary file to the output: header lines first, then the records, without
  // duplicate keys when asked; deletes the source. Count receives the records written.
  void FinishOutput(const std::string& source, std::uint64_t& count);
  void Progress(const std::string& text) const;

  // The console sink: writes each progress message as one line.
  static void ConsoleProgress(const std::string& text);

 private:
  void Run(const std::string& commandLine);
  void ReserveRunMemory(std::uint64_t inputSize);
  void CleanUpAfterInterrupt() noexcept;

  std::string completeResult_;  // the merged result, once MergeAll has made it
};
