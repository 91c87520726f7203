// Cuts a command-line string into blank-separated tokens, tells switches ("/x", "-x") from plain
// arguments, and hands each to a virtual handler, left to right. A word enclosed in WordMark is
// one token whatever it holds.
#pragma once

#include <string>

class TKzCmdParser {
 public:
  virtual ~TKzCmdParser() = default;

  // Called once per switch: the name upper-cased (a-z only), the value with its case kept.
  virtual void HandleSwitch(const std::string& name, const std::string& value);
  // Called once per plain argument.
  virtual void HandleArgument(const std::string& argument);
  // Tokenizes the whole string; an error raised by a handler ends it at once.
  virtual void Parse(const std::string& commandLine);

  // Takes the next token off the front of remaining (empty when remaining is used up): the text
  // up to the next blank, or a word enclosed in WordMark without its enclosure.
  static void CutToken(std::string& remaining, std::string& token);
  // Tells a switch from a plain argument and splits a switch into name and value. Without "=" the
  // name is the one letter after "/" or "-"; the value is cut after 255 characters.
  static void ClassifyToken(const std::string& token, bool& isSwitch, std::string& name, std::string& value);
};
