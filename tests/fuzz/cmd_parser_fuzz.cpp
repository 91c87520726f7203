// The options parser on random command lines: it either parses or raises EAbort, never anything
// else; what it accepts keeps the settings within their bounds; and a parser that has parsed
// before gives the same result as a fresh one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmdline/sort_parser.h"
#include "platform/errors.h"
#include "platform/file_system.h"

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "options parser: %s\n", what);
  std::abort();
}

// The settings as one comparable text, or the message of the error.
struct Result {
  bool parsed = false;
  std::string text;
  bool operator==(const Result&) const = default;
};

Result Parse(TKzSortParser& parser, const std::string& commandLine) {
  Result result;
  try {
    parser.Parse(commandLine);
  } catch (const EAbort& error) {
    result.text = error.Message();
    return result;
  }
  result.parsed = true;
  const TKzSortParser& p = parser;
  result.text = p.InputFile + '\0' + p.OutputFile + '\0' + p.DupFile + '\0' + p.TempPath + '\0' +
                std::to_string(p.IgnoreBlank) + std::to_string(p.IgnoreDuplicates) + std::to_string(p.Quiet) + ' ' +
                std::to_string(p.HeaderLines) + ' ' + std::to_string(p.RecordLength) + ' ' +
                std::to_string(p.MergeWays) + ' ' + std::to_string(p.MemoryLimit);
  for (const TSortFieldSpec& s : p.SortSpecs) {
    result.text += ' ' + std::to_string(s.From) + ',' + std::to_string(s.Len) + std::to_string(s.Ascending) +
                   std::to_string(s.Numeric) + std::to_string(s.IgnoreCase);
  }
  return result;
}

void CheckSettings(const TKzSortParser& p) {
  Check(!p.InputFile.empty() && !p.OutputFile.empty(), "a file name is missing");
  Check(p.MergeWays >= MinMergeWays && p.MergeWays <= MaxMergeWays, "merge ways out of range");
  Check(p.MemoryLimit >= MinMemoryLimit, "memory budget below its minimum");
  Check(p.TempPath.empty() || (p.TempPath.back() == PathDelimiter && DirExists(p.TempPath)),
        "temporary path not an existing directory with a separator");
  Check(p.DupFile.empty() || p.IgnoreDuplicates, "a duplicate file without duplicate dropping");
  Check(p.DupFile.size() <= 255, "a switch value longer than 255 characters");
  for (const TSortFieldSpec& s : p.SortSpecs) {
    Check(s.From >= 1 && s.Len >= 0, "a sort field with a column below 1 or a negative length");
    Check(!(s.Numeric && s.IgnoreCase), "a field both numeric and case-insensitive");
    Check(!(s.Numeric && s.Len == 0), "a numeric field without a length");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string commandLine(reinterpret_cast<const char*>(data), size);
  TKzSortParser fresh;
  const Result first = Parse(fresh, commandLine);
  if (first.parsed) CheckSettings(fresh);

  // Every setting away from its default first: none of them may reach the second parse.
  TKzSortParser used;
  Parse(used, "/S=2,3- /C=1,0 /N=5,4 /B /D=dups.txt /H=2 /F=10 /T=. /Q /M=4096 /W=3 in.txt out.txt ");
  Check(Parse(used, commandLine) == first, "a setting of the previous command line survived");
  return 0;
}
