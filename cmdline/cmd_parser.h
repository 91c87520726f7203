// Cuts a command-line string into blank-separated tokens, tells switches ("/x", "-x") from plain
// arguments, and hands each to a virtual handler, left to right. A word enclosed in WordMark is
// one token whatever it holds.
#pragma once

#include <cstddef>
#include <string>

// Longer switch values are cut to this many characters, unless the switch keeps them whole.
constexpr std::size_t MaxSwitchValueLength = 255;

class TKzCmdParser {
 public:
  virtual ~TKzCmdParser() = default;

  // Called once per switch: the name upper-cased (a-z only), the value with its case kept.
  virtual void HandleSwitch(const std::string& name, const std::string& value);
  // Called once per plain argument.
  virtual void HandleArgument(const std::string& argument);
  // Tokenizes the whole string; an error raised by a handler ends it at once. Switch values
  // longer than 255 characters are cut after the 255th, unless KeepsWholeValue says otherwise.
  virtual void Parse(const std::string& commandLine);
  // True for a switch whose handler gets its value whole, however long: a cut file name would name
  // another file. None in this class.
  virtual bool KeepsWholeValue(const std::string& name) const;

  // Takes the next token off the front of remaining (empty when remaining is used up): the text
  // up to the next blank, or a word enclosed in WordMark without its enclosure.
  static void CutToken(std::string& remaining, std::string& token);
  // Tells a switch from a plain argument and splits a switch into name and value. Without "=" the
  // name is the one letter after "/" or "-".
  static void ClassifyToken(const std::string& token, bool& isSwitch, std::string& name, std::string& value);
};
