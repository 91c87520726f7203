/*
 * Checks which settings TKzSortParser takes from a command line and which message it raises when
 * it refuses one. Parsed and ErrorOf each run a fresh parser on one line. SettingsOf copies the
 * parser's fields into a Settings, whose defaults are those expected of the parser, so a table row
 * states just what differs. Tests that need real directories take them from ScratchDir. The last
 * test uses one parser twice, to see that nothing of the first line is carried over.
 */
#include "cmdline/sort_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

// Every setting of a parser, sort fields written as "from,len[-][ numeric][ nocase]".
struct Settings {
  std::string InputFile = "in";  // the file names most cases end in
  std::string OutputFile = "out";
  std::string DupFile;
  std::string TempPath;
  std::vector<std::string> SortSpecs;
  bool IgnoreBlank = false;
  bool IgnoreDuplicates = false;
  std::int32_t HeaderLines = 0;
  std::int32_t RecordLength = 0;
  bool Quiet = false;
  std::int32_t MergeWays = 5;
  // In bytes, while /M counts in units of 1024: 32768 * 1024.
  std::uint32_t MemoryLimit = 33554432;

  // Covers each member declared above, so a field added here is compared at once and SettingsOf
  // must fill it too.
  bool operator==(const Settings&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Settings; otherwise a failed comparison shows no readable fields.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{in '" << s.InputFile << "' out '" << s.OutputFile << "' dup '" << s.DupFile << "' temp '" << s.TempPath
      << "' fields [";
  for (const std::string& field : s.SortSpecs) *os << ' ' << field;
  *os << " ] blank " << s.IgnoreBlank << " dups " << s.IgnoreDuplicates << " header " << s.HeaderLines
      << " reclen " << s.RecordLength << " quiet " << s.Quiet << " ways " << s.MergeWays << " memory "
      << s.MemoryLimit << "}";
}

// From 10, Len 5, descending and numeric gives "10,5- numeric"; ascending order is left unmarked.
std::string Describe(const TSortFieldSpec& field) {
  return std::to_string(field.From) + "," + std::to_string(field.Len) + (field.Ascending ? "" : "-") +
         (field.Numeric ? " numeric" : "") + (field.IgnoreCase ? " nocase" : "");
}

Settings SettingsOf(const TKzSortParser& parser) {
  // Filled by position: the order must be that of the members, and the empty braces hold the place
  // of SortSpecs. Two strings swapped here would still compile.
  Settings s{parser.InputFile, parser.OutputFile, parser.DupFile, parser.TempPath, {}, parser.IgnoreBlank,
             parser.IgnoreDuplicates, parser.HeaderLines, parser.RecordLength, parser.Quiet, parser.MergeWays,
             parser.MemoryLimit};
  for (const TSortFieldSpec& field : parser.SortSpecs) s.SortSpecs.push_back(Describe(field));
  return s;
}

Settings Parsed(const std::string& commandLine) {
  TKzSortParser parser;
  parser.Parse(commandLine);
  return SettingsOf(parser);
}

// The message of the EAbort that parsing raises, or nullopt when it succeeds.
std::optional<std::string> ErrorOf(const std::string& commandLine) {
  TKzSortParser parser;
  // Only EAbort counts as a refusal; another exception leaves the function and fails the test.
  try {
    parser.Parse(commandLine);
  } catch (const EAbort& e) {
    return e.Message();
  }
  return std::nullopt;
}

// The two names are taken off the end before switches are read. So "/W=9 a.txt" holds no switch,
// though 9 would be refused as a merge count, and in "a.txt b.txt /Q" Quiet stays off and a.txt is
// a spare word that changes nothing.
TEST(SortParser, AcceptedCommandLinesGiveTheirSettings) {
  struct Case {
    std::string commandLine;
    void (*adjust)(Settings&);  // turns the defaults into the expected settings
  };
  // /M is multiplied by 1024 in 32 bits, then raised to at least 1048576: 1023 gives 1047552 and
  // is raised, 1025 gives 1049600 and stays. 4194304 * 1024 is 2^32, which wraps to 0 and ends at
  // the minimum; -1 wraps to 2^32 - 1024 = 4294966272. A leading "$", "x" or "0x" makes a number
  // hexadecimal, so $A is 10 and $10 is 16; $FFFFFFFE as a signed 32-bit value is -2. Of repeated
  // /H, /W or /D values the last holds, but a bare /D keeps an earlier name.
  const Case cases[] = {
      {"in out", [](Settings&) {}},
      {"a.txt b.txt ", [](Settings& s) { s.InputFile = "a.txt"; s.OutputFile = "b.txt"; }},
      {" \t/Q  in   out \r\n", [](Settings& s) { s.Quiet = true; }},
      // The last two words are the file names, whatever they look like.
      {"x y a.txt b.txt ", [](Settings& s) { s.InputFile = "a.txt"; s.OutputFile = "b.txt"; }},
      {"a.txt b.txt /Q ", [](Settings& s) { s.InputFile = "b.txt"; s.OutputFile = "/Q"; }},
      {"/W=9 a.txt ", [](Settings& s) { s.InputFile = "/W=9"; s.OutputFile = "a.txt"; }},
      {"/Q a.txt \"my file.txt\" ",
       [](Settings& s) {
         s.InputFile = "a.txt";
         s.OutputFile = "my file.txt";
         s.Quiet = true;
       }},
      {"\"in file\" \"out file\"", [](Settings& s) { s.InputFile = "in file"; s.OutputFile = "out file"; }},
      // Two empty quoted names leave both names to the plain words in front of them.
      {"x.txt y.txt \"\" \"\"", [](Settings& s) { s.InputFile = "x.txt"; s.OutputFile = "y.txt"; }},
      // Sort fields, in command-line order.
      {"/S=1,3 /S=10,5- /C=20,0 in out", [](Settings& s) { s.SortSpecs = {"1,3", "10,5-", "20,0 nocase"}; }},
      {"/N=10,5- /S=5,0 in out", [](Settings& s) { s.SortSpecs = {"10,5- numeric", "5,0"}; }},
      {"/s=1,3 in out", [](Settings& s) { s.SortSpecs = {"1,3"}; }},
      {"-S=1,3 in out", [](Settings& s) { s.SortSpecs = {"1,3"}; }},
      {"/S1,3 in out", [](Settings& s) { s.SortSpecs = {"1,3"}; }},
      {"/c2,4- in out", [](Settings& s) { s.SortSpecs = {"2,4- nocase"}; }},
      {"/S=$A,x3 in out", [](Settings& s) { s.SortSpecs = {"10,3"}; }},
      // Options.
      {"/B in out", [](Settings& s) { s.IgnoreBlank = true; }},
      {"/Bxyz in out", [](Settings& s) { s.IgnoreBlank = true; }},
      {"/D in out", [](Settings& s) { s.IgnoreDuplicates = true; }},
      {"/D=dup.txt in out", [](Settings& s) { s.DupFile = "dup.txt"; s.IgnoreDuplicates = true; }},
      {"/Ddup.txt in out", [](Settings& s) { s.DupFile = "dup.txt"; s.IgnoreDuplicates = true; }},
      {"/D=a.dup /D in out", [](Settings& s) { s.DupFile = "a.dup"; s.IgnoreDuplicates = true; }},
      {"/D=a.dup /D=b.dup in out", [](Settings& s) { s.DupFile = "b.dup"; s.IgnoreDuplicates = true; }},
      {"/H=3 in out", [](Settings& s) { s.HeaderLines = 3; }},
      {"/H=-2 in out", [](Settings& s) { s.HeaderLines = -2; }},
      {"/H=3 /H=$10 in out", [](Settings& s) { s.HeaderLines = 16; }},
      {"/F=80 in out", [](Settings& s) { s.RecordLength = 80; }},
      {"/F80 in out", [](Settings& s) { s.RecordLength = 80; }},
      {"/F=-1 in out", [](Settings& s) { s.RecordLength = -1; }},
      {"/F=$FFFFFFFE in out", [](Settings& s) { s.RecordLength = -2; }},
      {"/Q in out", [](Settings& s) { s.Quiet = true; }},
      {"/W=2 in out", [](Settings& s) { s.MergeWays = 2; }},
      {"/W=5 /W=x3 in out", [](Settings& s) { s.MergeWays = 3; }},
      {"/M=0 in out", [](Settings& s) { s.MemoryLimit = 1048576; }},
      {"/M=1023 in out", [](Settings& s) { s.MemoryLimit = 1048576; }},
      {"/M=1024 in out", [](Settings& s) { s.MemoryLimit = 1048576; }},
      {"/M=1025 in out", [](Settings& s) { s.MemoryLimit = 1049600; }},
      {"/M=32768 in out", [](Settings& s) { s.MemoryLimit = 33554432; }},
      {"/M=-1 in out", [](Settings& s) { s.MemoryLimit = 4294966272u; }},
      {"/M=4194304 in out", [](Settings& s) { s.MemoryLimit = 1048576; }},
      {"/M=4194305 in out", [](Settings& s) { s.MemoryLimit = 1048576; }},
      {"/M=0x200000 in out", [](Settings& s) { s.MemoryLimit = 2147483648u; }},
      {"/Q /B /D=d.txt /H=1 /F=12 /W=3 /M=2048 /N=1,2 in out",
       [](Settings& s) {
         s.DupFile = "d.txt";
         s.SortSpecs = {"1,2 numeric"};
         s.IgnoreBlank = true;
         s.IgnoreDuplicates = true;
         s.HeaderLines = 1;
         s.RecordLength = 12;
         s.Quiet = true;
         s.MergeWays = 3;
         s.MemoryLimit = 2097152;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("command line '" + c.commandLine + "'");
    // Starts from the defaults, so each row also checks that its switches change nothing else.
    Settings expected;
    c.adjust(expected);
    EXPECT_EQ(Parsed(c.commandLine), expected);
  }
}

TEST(SortParser, RejectedCommandLinesRaiseTheirMessage) {
  const std::string noInput = "No input file indicated";
  const std::string header = "Invalid header line count /H=";
  const std::string recordLength = "Invalid record length /F=";
  const std::string memory = "Invalid memory usage value /M=";
  const std::string ways = "Invalid n-way-merge value /W=";
  const std::string numericLength = "length = 0 (i.e. until eol or next delimiter) invalid for numeric key";
  // The name is reported as the parser holds it, in upper case: "-sort" comes back as SORT.
  auto column = [](const std::string& name) { return "Invalid column specification for argument " + name; };
  auto from = [](const std::string& name) { return "Invalid \"from column\" specification for argument " + name; };
  auto length = [](const std::string& name) { return "Invalid \"length\" specification for argument " + name; };
  struct Case {
    std::string commandLine;
    std::string message;
  };
  // A missing comma is reported before an unknown name, so "/X" fails for its columns and "/X=1,2"
  // for X itself. The start is checked before the length, so "/N=0,0" complains of the first 0.
  // The value is cut at its first comma and loses one final "-": "5,3,1" leaves the length "3,1"
  // and "5,3--" leaves "3-", neither a number. "/HELP" is H with the value "ELP". A decimal /M
  // must fit a signed 32-bit number before it is multiplied, which 2147483648 exceeds by one. An
  // empty /T shows as two blanks in the message.
  const Case cases[] = {
      // File names.
      {"", noInput},
      {"   ", noInput},
      {"a.txt ", noInput},
      {"a.txt \"\"", "No output file indicated"},
      {"/W=1 \"\" \"\"", ways},  // a switch is read before the names are checked
      // Sort fields.
      {"/X=1,2 a b", "Invalid argument X"},
      {"-sort=1,2 a b", "Invalid argument SORT"},
      {"/X a b", column("X")},
      {"/=5 a b", "Invalid argument "},
      {"/S=5 a b", column("S")},
      {"/S=- a b", column("S")},
      {"/C=5- a b", column("C")},
      {"/S=a,5 a b", from("S")},
      {"/S=,5 a b", from("S")},
      {"/S=5,b a b", length("S")},
      {"/S=5,3,1 a b", length("S")},
      {"/S=5, a b", length("S")},
      {"/S=5,3-- a b", length("S")},
      {"/N=5,0 a b", numericLength},
      {"/N=5,0- a b", numericLength},
      // Columns count from 1 and lengths from 0.
      {"/S=0,5 a b", from("S")},
      {"/S=-3,-2 a b", from("S")},
      {"/N=0,0 a b", from("N")},
      {"/C=1,-1 a b", length("C")},
      {"/N=1,-1- a b", length("N")},
      // Options.
      {"/H=x a b", header},
      {"/H a b", header},
      {"x /HELP a b", header},
      {"/H=-$2 a b", header},
      {"/F=x a b", recordLength},
      {"/F a b", recordLength},
      {"/M=50p a b", memory},
      {"/M a b", memory},
      {"/M=2147483648 a b", memory},
      {"/M=$100000000 a b", memory},
      {"/W=1 a b", ways},
      {"/W=6 a b", ways},
      {"/W=x a b", ways},
      {"/W a b", ways},
      {"/T a b", "Temporary file path  does not exist"},
      {"/T= a b", "Temporary file path  does not exist"},
      {"/W=1 /H=x a b", ways},  // the first error ends the parse
  };
  for (const Case& c : cases) {
    // ErrorOf gives nullopt for an accepted line, which equals no message, not even an empty one.
    EXPECT_EQ(ErrorOf(c.commandLine), c.message) << "command line '" << c.commandLine << "'";
  }
}

TEST(SortParser, TempPathNamesAnExistingDirectory) {
  ScratchDir scratch;
  // The path goes into the command line unquoted, so it must hold no blank.
  const std::string dir = scratch.Path();  // ends in PathDelimiter
  const std::string dirWithoutSlash = dir.substr(0, dir.size() - 1);
  // A plain file of that name, to show that existing is not enough: /T needs a directory.
  WriteWholeFile(scratch.File("file.txt"), "x");

  EXPECT_EQ(Parsed("/T=" + dirWithoutSlash + " in out").TempPath, dir);
  EXPECT_EQ(Parsed("/T=" + dir + " in out").TempPath, dir);
  EXPECT_EQ(ErrorOf("/T=" + dir + "nosuch in out"),
            "Temporary file path " + dir + "nosuch" + PathDelimiter + " does not exist");
  EXPECT_EQ(ErrorOf("/T=" + dir + "file.txt in out"),
            "Temporary file path " + dir + "file.txt" + PathDelimiter + " does not exist");
}

// A cut file name would name another file: /D and /T refuse what the other switches cut.
TEST(SortParser, FileNameSwitchesRefuseValuesTheyWouldHaveToCut) {
  ScratchDir scratch;
  const std::string longest(255, 'd');
  // Exactly 255 characters still pass; one more is refused, with or without "=".
  EXPECT_EQ(Parsed("/D=" + longest + " in out").DupFile, longest);
  EXPECT_EQ(ErrorOf("/D=" + longest + "d in out"), "Duplicate file name too long /D=");
  EXPECT_EQ(ErrorOf("/D" + longest + "d in out"), "Duplicate file name too long /D=");

  // The first 255 characters name a directory that exists.
  std::string existing = RemovePathDelimiter(scratch.Path());
  while (existing.size() < 255) existing += PathDelimiter;
  // Repeated delimiters name the same directory. Cut at 255 characters, the value would lose
  // "nosuch" and be found, so the expected error can come only from the length check.
  existing.resize(255);
  EXPECT_EQ(ErrorOf("/T=" + existing + "nosuch in out"), "Temporary file path too long /T=");

  // Other switches keep the cut: the digit that ends a long /H value is its 255th character.
  EXPECT_EQ(Parsed("/H=" + std::string(254, '0') + "1" + std::string(45, 'x') + " in out").HeaderLines, 1);
}

TEST(SortParser, SecondParseStartsFromTheDefaults) {
  ScratchDir scratch;
  TKzSortParser parser;
  // Moves every setting off its default, /D both DupFile and IgnoreDuplicates, so anything left
  // over shows below.
  parser.Parse("/Q /B /D=d.txt /H=1 /F=12 /W=3 /M=2048 /S=1,2 /T=" + scratch.Path() + " a b");
  // Without a stored field here, the empty list expected later would prove nothing.
  ASSERT_EQ(parser.SortSpecs.size(), 1u);
  parser.Parse("c d");
  Settings expected;
  expected.InputFile = "c";
  expected.OutputFile = "d";
  EXPECT_EQ(SettingsOf(parser), expected);
}

}  // namespace
