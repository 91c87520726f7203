/*
 * Turns a joined command line into the settings of one sort run. Parse resets the fields, splits
 * the two file names off the end and passes the rest to the base class, whose loop calls back
 * HandleSwitch and HandleArgument here. Sort fields add up in SortSpecs in the order given. A
 * failure leaves through RaiseError, with the fields set as far as the parse had come.
 */
#include "cmdline/sort_parser.h"

#include "cmdline/string_routines.h"
#include "platform/errors.h"
#include "platform/file_system.h"

namespace {

// Reads a switch value as a number; an unreadable one raises the switch's own message.
std::int32_t ReadNumber(const std::string& value, const std::string& message) {
  std::int32_t number = 0;
  if (!TryStrToInt32(value, number)) RaiseError(message);
  return number;
}

}  // namespace

void TKzSortParser::Parse(const std::string& commandLine) {
  InputFile.clear();
  OutputFile.clear();
  DupFile.clear();
  TempPath.clear();
  SortSpecs.clear();
  IgnoreBlank = false;
  IgnoreDuplicates = false;
  HeaderLines = 0;
  RecordLength = 0;
  Quiet = false;
  MergeWays = DefaultMergeWays;
  MemoryLimit = DefaultMemoryLimit;

  // The file names are the last two words whatever they look like, so they are taken off first.
  // An empty argument among them is a name given empty, which no file can have.
  std::string rest;
  // Noted before each split, because the split drops the marks and HandleArgument may then fill
  // the empty name: with the arguments "a", "" and "out", the word "a" would become the input
  // file.
  bool emptyName = EndsInEmptyWord(commandLine);
  SplitLastToken(commandLine, rest, OutputFile);
  emptyName = emptyName || EndsInEmptyWord(rest);
  SplitLastToken(rest, rest, InputFile);
  // Qualified, since a plain Parse call would enter this override again.
  TKzCmdParser::Parse(rest);

  if (emptyName) RaiseError("Empty file name.");
  // A single word went to OutputFile, so the input name is the one reported here.
  if (InputFile.empty()) RaiseError("No input file indicated");
  if (OutputFile.empty()) RaiseError("No output file indicated");
}

void TKzSortParser::HandleArgument(const std::string& argument) {
  // With both names already taken off the end, further plain words are dropped without an error.
  if (InputFile.empty()) {
    InputFile = argument;
  } else if (OutputFile.empty()) {
    OutputFile = argument;
  }
}

// Without this the length checks on /D and /T would see at most 255 characters and never fire.
bool TKzSortParser::KeepsWholeValue(const std::string& name) const { return name == "D" || name == "T"; }

void TKzSortParser::HandleSwitch(const std::string& name, const std::string& value) {
  if (name == "B") {
    IgnoreBlank = true;
  } else if (name == "D") {
    IgnoreDuplicates = true;
    if (value.size() > MaxSwitchValueLength) RaiseError("Duplicate file name too long /D=");
    // A bare /D sets the flag alone and keeps the file name of an earlier /D.
    if (!value.empty()) DupFile = value;
  } else if (name == "H") {
    HeaderLines = ReadNumber(value, "Invalid header line count /H=");
  } else if (name == "F") {
    RecordLength = ReadNumber(value, "Invalid record length /F=");
  } else if (name == "T") {
    if (value.size() > MaxSwitchValueLength) RaiseError("Temporary file path too long /T=");
    if (UpperCaseAZ(value) == "TMP") {
      std::string systemTemp = SystemTempDirectory();
      // When the system names no directory, the path of an earlier /T stays in use; the error
      // comes only if there is none.
      if (!systemTemp.empty()) TempPath = systemTemp;
      if (TempPath.empty()) RaiseError("Can't determine Windows temporary file path");
    } else {
      TempPath = AddPathDelimiter(value);
    }
    if (!DirExists(TempPath)) RaiseError("Temporary file path " + TempPath + " does not exist");
  } else if (name == "Q") {
    Quiet = true;
  } else if (name == "M") {
    std::int32_t kilobytes = ReadNumber(value, "Invalid memory usage value /M=");
    // Kept in 32 bits on purpose: a negative count wraps to a very large budget.
    MemoryLimit = static_cast<std::uint32_t>(kilobytes) * 1024u;
    // A small budget is raised, not refused: /M=500 gives 512000 bytes and becomes 1048576, while
    // /M=2048 stays at 2097152.
    if (MemoryLimit < MinMemoryLimit) MemoryLimit = MinMemoryLimit;
  } else if (name == "W") {
    std::int32_t ways = ReadNumber(value, "Invalid n-way-merge value /W=");
    if (ways < MinMergeWays || ways > MaxMergeWays) RaiseError("Invalid n-way-merge value /W=");
    MergeWays = ways;
  } else {
    AddSortField(name, value);
  }
}

// For "5,10-" the trailing minus is removed first and selects descending order, then From becomes
// 5 and Len 10. The field is built in a local and appended last, so a refused one leaves SortSpecs
// as it was.
bool TKzSortParser::AddSortField(const std::string& name, const std::string& value) {
  const std::string columnMessage = "Invalid column specification for argument " + name;
  // Must come before columns.back(), which needs at least one character. An unknown switch without
  // a value therefore gets this message, not "Invalid argument".
  if (value.empty()) RaiseError(columnMessage);

  TSortFieldSpec field;
  if (name == "C") {
    field.IgnoreCase = true;
  } else if (name == "N") {
    field.Numeric = true;
  } else if (name != "S") {
    RaiseError("Invalid argument " + name);
  }

  std::string columns = value;
  field.Ascending = columns.back() != '-';
  if (!field.Ascending) columns.pop_back();

  std::size_t comma = columns.find(',');
  if (comma == std::string::npos) RaiseError(columnMessage);

  // The key builder counts columns from 1 and lengths from 0; anything less is refused here.
  if (!TryStrToInt32(columns.substr(0, comma), field.From) || field.From < 1) {
    RaiseError("Invalid \"from column\" specification for argument " + name);
  }
  // Everything after the first comma must be one number, so "1,2,3" is refused.
  if (!TryStrToInt32(columns.substr(comma + 1), field.Len) || field.Len < 0) {
    RaiseError("Invalid \"length\" specification for argument " + name);
  }
  if (field.Numeric && field.Len == 0) {
    RaiseError("length = 0 (i.e. until eol or next delimiter) invalid for numeric key");
  }

  SortSpecs.push_back(field);
  return true;
}
