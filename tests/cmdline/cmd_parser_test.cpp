/*
 * Checks how a command line becomes handler calls: CutToken takes words off the front,
 * ClassifyToken tells switches from arguments, and Parse hands each on in order. RecordingParser
 * turns the calls into text, so a test compares one list that shows kind, content and order
 * together. ClassifyToken and CutToken are also called directly, without a parser object.
 */
#include "cmdline/cmd_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records every handler call as "switch NAME=value" or "argument text".
class RecordingParser : public TKzCmdParser {
 public:
  std::vector<std::string> calls;

  void HandleSwitch(const std::string& name, const std::string& value) override {
    calls.push_back("switch " + name + "=" + value);
  }
  void HandleArgument(const std::string& argument) override {
    // Thrown before the push_back, so the failing argument leaves no entry in calls.
    if (argument == "stop") throw std::runtime_error("stop");
    calls.push_back("argument " + argument);
  }
};

std::vector<std::string> Calls(const std::string& commandLine) {
  RecordingParser parser;
  parser.Parse(commandLine);
  return parser.calls;
}

TEST(ClassifyToken, SplitsSwitchesIntoNameAndValue) {
  struct Case {
    std::string token;
    bool isSwitch;
    std::string name;
    std::string value;
  };
  // With "=", the text before the first one is the name, so "/d=a=b" has the value "a=b". Without
  // it the name is a single character and the rest is the value: "/HELP" is H with "ELP". A lone
  // "/" or "-" is no switch.
  const Case cases[] = {
      {"/HELP", true, "H", "ELP"},
      {"/D", true, "D", ""},
      {"/D=x", true, "D", "x"},
      {"-s=1,2", true, "S", "1,2"},
      {"/s1,10-", true, "S", "1,10-"},
      {"/=x", true, "", "x"},
      {"/Sort=1,2", true, "SORT", "1,2"},
      {"/d=a=b", true, "D", "a=b"},
      {"--", true, "-", ""},
      {"/T=C:\\Temp", true, "T", "C:\\Temp"},
      {"/\xE9=v", true, "\xE9", "v"},  // only a-z are upper-cased
      {"/", false, "", ""},
      {"-", false, "", ""},
      {"x=1", false, "", ""},
      {"a.TXT", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("token '" + c.token + "'");
    // The outputs start at wrong values, so a call that leaves a checked one unset fails.
    bool isSwitch = !c.isSwitch;
    std::string name = "stale";
    std::string value = "stale";
    TKzCmdParser::ClassifyToken(c.token, isSwitch, name, value);
    EXPECT_EQ(isSwitch, c.isSwitch);
    if (c.isSwitch) {
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(value, c.value);
    }
  }
}

// A parser whose /D names a file, so that its value is handed over whole.
class WholeDupValueParser : public RecordingParser {
 public:
  bool KeepsWholeValue(const std::string& name) const override { return name == "D"; }
};

TEST(CmdParser, CutsLongValuesAfter255CharactersUnlessTheSwitchKeepsThemWhole) {
  const std::string longest(255, 'v');
  const std::string tooLong(300, 'v');
  struct Case {
    std::string token;
    std::string plain;  // the call a parser that keeps nothing whole gets
    std::string whole;  // the call a parser that keeps /D whole gets
  };
  // The exemption is for D alone: LONGNAME and S lose 45 of their 300 characters in both parsers.
  // A value of exactly 255 is not shortened.
  const Case cases[] = {
      {"/D=" + tooLong, "switch D=" + longest, "switch D=" + tooLong},
      {"/D" + tooLong, "switch D=" + longest, "switch D=" + tooLong},
      {"/D=" + longest, "switch D=" + longest, "switch D=" + longest},
      {"/LONGNAME=" + tooLong, "switch LONGNAME=" + longest, "switch LONGNAME=" + longest},
      {"/S" + tooLong, "switch S=" + longest, "switch S=" + longest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token.substr(0, 12));
    EXPECT_EQ(Calls(c.token), std::vector<std::string>{c.plain});
    WholeDupValueParser whole;
    whole.Parse(c.token);
    EXPECT_EQ(whole.calls, std::vector<std::string>{c.whole});
  }
}

TEST(CutToken, TakesBlankSeparatedTokensOffTheFront) {
  std::string remaining = " \t\"my file\"  a\tb c\r\n";
  std::vector<std::string> tokens;
  for (;;) {
    std::string token;
    TKzCmdParser::CutToken(remaining, token);
    // An empty token is the sign that nothing is left; each call must also shorten remaining, or
    // the loop would not end.
    if (token.empty()) break;
    tokens.push_back(token);
  }
  // Quotes hold no words together here, and a tab inside a word does not cut it, though tabs are
  // trimmed at the ends.
  EXPECT_EQ(tokens, (std::vector<std::string>{"\"my", "file\"", "a\tb", "c"}));
  EXPECT_EQ(remaining, "");
}

TEST(CmdParser, HandsEachTokenToItsHandlerInOrder) {
  EXPECT_EQ(Calls("  a   b  "), (std::vector<std::string>{"argument a", "argument b"}));
  EXPECT_EQ(Calls("/s1,2 x -D=a=b / in.TXT"),
            (std::vector<std::string>{"switch S=1,2", "argument x", "switch D=a=b", "argument /", "argument in.TXT"}));
  EXPECT_TRUE(Calls("").empty());
  EXPECT_TRUE(Calls(" \t  \r\n").empty());
}

TEST(CmdParser, HandlerErrorEndsTheParse) {
  RecordingParser parser;
  EXPECT_THROW(parser.Parse("a stop b /Q"), std::runtime_error);
  // The words after "stop" are not reached, and the calls made before it stay.
  EXPECT_EQ(parser.calls, (std::vector<std::string>{"argument a"}));
}

}  // namespace
