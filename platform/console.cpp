// The console's lines, the same on every system: a line written in place on a terminal stays open
// until the next write ends or replaces it.
#include "platform/console.h"

#include <algorithm>
#include <string>

#include "platform/console_system.h"

namespace {

// A line written in place that no line break has ended yet, and the widest text it has shown.
bool lineOpen = false;
std::size_t openWidth = 0;

// The line break that ends an open line in place, if one is open, before the text.
std::string AfterOpenLine(std::string_view text) {
  const std::string_view lineBreak = SystemConsoleLineBreak();
  std::string bytes;
  bytes.reserve(text.size() + 2 * lineBreak.size());
  if (lineOpen) bytes.append(lineBreak);
  bytes.append(text);
  return bytes;
}

}  // namespace

void ConsoleWriteLine(std::string_view text) {
  std::string line = AfterOpenLine(text);
  line.append(SystemConsoleLineBreak());
  SystemConsoleWrite(line);
  lineOpen = false;
}

void ConsoleWriteLineInPlace(std::string_view text) {
  if (!ConsoleIsTerminal()) {
    ConsoleWriteLine(text);
    return;
  }
  // Back to the start of the open line; blanks cover what a shorter text leaves of it.
  std::string line;
  if (lineOpen) line.push_back('\r');
  line.append(text);
  if (lineOpen && text.size() < openWidth) line.append(openWidth - text.size(), ' ');
  SystemConsoleWrite(line);
  openWidth = lineOpen ? std::max(openWidth, text.size()) : text.size();
  lineOpen = true;
}

void ConsoleEndLineInPlace() {
  if (!lineOpen) return;
  SystemConsoleWrite(SystemConsoleLineBreak());
  lineOpen = false;
}

void ConsoleWriteErrorLine(std::string_view text) {
  if (SystemConsoleOnStandardError()) {
    ConsoleWriteLine(text);
    return;
  }
  ConsoleEndLineInPlace();
  std::string line(text);
  line.append(SystemConsoleLineBreak());
  SystemConsoleWriteError(line);
}
