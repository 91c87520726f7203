// Program arguments joined into one command line and read back by the split of the file names and
// by the switch tokenizer: every argument stays one word with its own bytes, and a command line
// whose arguments hold no blank reads as it did before arguments were ever enclosed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmdline/cmd_parser.h"
#include "cmdline/sort_parser.h"
#include "cmdline/string_routines.h"
#include "platform/errors.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

const std::string M(1, WordMark);

std::vector<std::string> Tokens(const std::string& commandLine) {
  std::vector<std::string> tokens;
  std::string remaining = commandLine;
  for (;;) {
    std::string token;
    TKzCmdParser::CutToken(remaining, token);
    if (token.empty()) return tokens;
    tokens.push_back(token);
  }
}

TEST(JoinArguments, EnclosesOnlyWhatTheSplitAtBlanksWouldCutOrTrim) {
  struct Case {
    std::vector<std::string> arguments;
    std::string joined;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a.txt", "b.txt"}, "a.txt b.txt "},
      // No blank inside: joined as before, quotes and tabs inside included.
      {{"\"in", "file\"", "x\"y", "a\tb"}, "\"in file\" x\"y a\tb "},
      // An empty argument would leave only its blank, and the words after it would move up.
      {{"a", "", "b", ""}, "a " + M + M + " b " + M + M + " "},
      {{"my data.txt", "out"}, M + "my data.txt" + M + " out "},
      {{"/D=my dups.txt"}, M + "/D=my dups.txt" + M + " "},
      {{" lead", "trail "}, M + " lead" + M + " " + M + "trail " + M + " "},
      {{"keep.txt\n", "\tx"}, M + "keep.txt\n" + M + " " + M + "\tx" + M + " "},
      {{"say \"hi\".txt"}, M + "say \"hi\".txt" + M + " "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinArguments(c.arguments), c.joined) << testing::PrintToString(c.arguments);
  }
}

TEST(JoinedArguments, TheTokenizerTakesAnEnclosedWordWhole) {
  EXPECT_EQ(Tokens(JoinArguments({"/D=my dups.txt", "x", " y\t", "/T=a b"})),
            (std::vector<std::string>{"/D=my dups.txt", "x", " y\t", "/T=a b"}));
  // Only what the entry would not write: an enclosure left open, an empty one, a word run into
  // an enclosure. Each reads as something, without a byte lost or read twice.
  EXPECT_EQ(Tokens(M + "a b"), (std::vector<std::string>{"a b"}));
  EXPECT_EQ(Tokens(M + M + " x " + M + M), (std::vector<std::string>{"x"}));
  EXPECT_EQ(Tokens(JoinArguments({"", "/Q", "", "x"})), (std::vector<std::string>{"/Q", "x"}));
  EXPECT_EQ(Tokens("a" + M + "b c" + M), (std::vector<std::string>{"a" + M + "b", "c" + M}));

  bool isSwitch = false;
  std::string name;
  std::string value;
  TKzCmdParser::ClassifyToken(Tokens(JoinArguments({"/d=my dups.txt"}))[0], isSwitch, name, value);
  EXPECT_TRUE(isSwitch);
  EXPECT_EQ(name, "D");
  EXPECT_EQ(value, "my dups.txt");
}

TEST(JoinedArguments, TheSplitTakesAnEnclosedLastWordWhole) {
  struct Case {
    std::string text;
    std::string rest;
    std::string last;
  };
  const Case cases[] = {
      {JoinArguments({"a", "my out.txt"}), "a", "my out.txt"},
      {JoinArguments({"my in.txt", "out"}), M + "my in.txt" + M, "out"},
      {JoinArguments({"/Q", "x\n"}), "/Q", "x\n"},
      {JoinArguments({"a", "b \""}), "a", "b \""},  // a quote of its own is no quoted name
      {JoinArguments({"a", ""}), "a", ""},
      {JoinArguments({"", "b"}), M + M, "b"},
      {M + "a b", M + "a", "b"},                   // not closed at the end: cut at the blank
      {"x " + M + M, "x", ""},
      {"a b" + M, "", "a b"},  // no opening byte: all of it without the final one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::string rest;
    std::string last;
    SplitLastToken(c.text, rest, last);
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(last, c.last);
  }
}

TEST(JoinedArguments, EveryArgumentReachesTheSettingsAsItsOwnBytes) {
  struct Case {
    std::vector<std::string> switches;
    std::string input, output, dupFile;
  };
  const Case cases[] = {
      {{}, "my data.txt", "my sorted.txt", ""},
      {{"/D=my dups.txt"}, "in", "out", "my dups.txt"},
      {{"/Dmy dups.txt", "/Q"}, "-in", "/out", "my dups.txt"},
      {{}, "say \"hi\".txt", "a b\"", ""},
      {{}, "\"quoted name\"", "out", ""},
      {{}, "keep.txt\n", " lead and trail ", ""},
      {{"/D=\xD1\x84 \xD0\xB0.txt"}, "\xC3\xBC ber.txt", "-", "\xD1\x84 \xD0\xB0.txt"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.switches;
    arguments.push_back(c.input);
    arguments.push_back(c.output);
    SCOPED_TRACE(testing::PrintToString(arguments));
    TKzSortParser parser;
    parser.Parse(JoinArguments(arguments));
    EXPECT_EQ(parser.InputFile, c.input);
    EXPECT_EQ(parser.OutputFile, c.output);
    EXPECT_EQ(parser.DupFile, c.dupFile);
  }
}

TEST(JoinedArguments, ATemporaryDirectoryWithBlanks) {
  ScratchDir scratch;
  const std::string dir = scratch.File("big disk");
  std::filesystem::create_directory(dir);
  TKzSortParser parser;
  parser.Parse(JoinArguments({"/T=" + dir, "/Q", "in", "out"}));
  EXPECT_EQ(parser.TempPath, dir + PathDelimiter);
  EXPECT_TRUE(parser.Quiet);
}

TEST(JoinedArguments, ArgumentsWithoutBlanksReadAsBefore) {
  // A name the user wrote between quotes of its own keeps the old reading of quoted names.
  TKzSortParser parser;
  parser.Parse(JoinArguments({"/Q", "a.txt", "\"b.txt\""}));
  EXPECT_EQ(parser.InputFile, "a.txt");
  EXPECT_EQ(parser.OutputFile, "b.txt");
  EXPECT_TRUE(parser.Quiet);
  // An empty argument in front of the file names is no word at all.
  parser.Parse(JoinArguments({"", "a.txt", "b.txt"}));
  EXPECT_EQ(parser.InputFile, "a.txt");
  EXPECT_EQ(parser.OutputFile, "b.txt");
}

// The file names are the last two arguments as given: an empty one is refused, not passed over
// for the words in front of it; an empty argument in front of them is passed over as before.
TEST(JoinedArguments, AnEmptyFileNameIsRefusedAndAnEarlierEmptyArgumentIgnored) {
  const std::string empty = "Empty file name.";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;  // empty: accepted with these names
    std::string input, output;
  };
  const Case cases[] = {
      {{"/Q", "a.txt", "b.txt", ""}, empty, "", ""},
      {{"a.txt", ""}, empty, "", ""},
      {{"/Q", "", "b.txt"}, empty, "", ""},
      {{"a.txt", "", "b.txt"}, empty, "", ""},
      {{"", "b.txt"}, empty, "", ""},
      {{"a.txt", "", ""}, empty, "", ""},
      {{"", ""}, empty, "", ""},
      {{""}, empty, "", ""},
      {{"my in.txt", ""}, empty, "", ""},
      {{"", "my out.txt"}, empty, "", ""},
      {{"/W=9", "a.txt", ""}, "Invalid n-way-merge value /W=", "", ""},  // a switch is read before the names
      {{"", "/Q", "", "a.txt", "b.txt"}, "", "a.txt", "b.txt"},
      {{"/D=my dups.txt", "", "my in.txt", "my out.txt"}, "", "my in.txt", "my out.txt"},
      {{"/Q", "-", "-"}, "", "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    TKzSortParser parser;
    std::string error;
    try {
      parser.Parse(JoinArguments(c.arguments));
    } catch (const EAbort& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(parser.InputFile, c.input);
      EXPECT_EQ(parser.OutputFile, c.output);
    }
  }
}

TEST(JoinedArguments, OnlyAnEmptyEnclosureEndsInAnEmptyWord) {
  EXPECT_TRUE(EndsInEmptyWord(JoinArguments({"a", ""})));
  EXPECT_TRUE(EndsInEmptyWord(M + M));
  EXPECT_FALSE(EndsInEmptyWord(JoinArguments({"a", "my b"})));
  EXPECT_FALSE(EndsInEmptyWord(JoinArguments({"", "b"})));
  EXPECT_FALSE(EndsInEmptyWord("a \"\" "));  // a name written in quotes of its own
  EXPECT_FALSE(EndsInEmptyWord(M));
  EXPECT_FALSE(EndsInEmptyWord(""));
}

}  // namespace
