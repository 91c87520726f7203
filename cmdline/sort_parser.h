// The options of one sort run: file names, sort fields and settings, read and validated from the
// joined command line.
#pragma once

#include <cstdint>
#include <string>

#include "cmdline/cmd_parser.h"
#include "sort/keys.h"

// The bounds and preset of /W, also shown by the help screen.
constexpr std::int32_t MinMergeWays = 2;
constexpr std::int32_t MaxMergeWays = 5;
constexpr std::int32_t DefaultMergeWays = 5;
constexpr std::uint32_t DefaultMemoryLimit = 33554432;
constexpr std::uint32_t MinMemoryLimit = 1048576;

class TKzSortParser : public TKzCmdParser {
 public:
  std::string InputFile;
  std::string OutputFile;
  std::string DupFile;
  std::string TempPath;  // empty (current directory) or ending in PathDelimiter
  TSortSpecs SortSpecs;
  bool IgnoreBlank = false;
  bool IgnoreDuplicates = false;
  std::int32_t HeaderLines = 0;
  std::int32_t RecordLength = 0;
  bool Quiet = false;
  std::int32_t MergeWays = DefaultMergeWays;
  std::uint32_t MemoryLimit = DefaultMemoryLimit;

  void HandleSwitch(const std::string& name, const std::string& value) override;
  void HandleArgument(const std::string& argument) override;
  // /D and /T name files: a value too long for the program is refused, not cut.
  bool KeepsWholeValue(const std::string& name) const override;
  // Resets every setting, takes the two file names off the end, tokenizes the rest.
  // Every failure raises EAbort with a fixed message.
  void Parse(const std::string& commandLine) override;

  // Reads one /S, /C or /N field and appends it to SortSpecs; returns true whenever it returns,
  // since every failure raises.
  bool AddSortField(const std::string& name, const std::string& value);
};
