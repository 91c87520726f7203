// The console's lines, the same on every system: a line written in place on a terminal stays open
// until the next write ends or replaces it.
#include "platform/console.h"

#include <algorithm>
#include <string>

#include "platform/console_system.h"

namespace {

// A line written in place that no line break has ended yet.
InPlaceLine inPlace;
// Data has gone to standard output, which is the terminal the console's lines show on.
bool dataOnTerminal = false;
ConsoleCatchUp catchUp = nullptr;

// The line break that ends an open line in place, if one is open, before the text.
std::string AfterOpenLine(std::string_view text) {
  const std::string_view lineBreak = SystemConsoleLineBreak();
  std::string bytes;
  bytes.reserve(text.size() + 2 * lineBreak.size());
  if (inPlace.open) bytes.append(lineBreak);
  bytes.append(text);
  return bytes;
}

}  // namespace

std::string RedrawInPlace(InPlaceLine& line, std::string_view text, int columns) {
  // Only what the text takes was ever drawn: the widest line since the line opened may no longer
  // fit, and blanks up to its width would wrap a narrowed terminal's row.
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : std::string_view::npos;
  const std::string_view shown = text.substr(0, std::min(text.size(), room));
  std::string bytes;
  bytes.reserve(1 + std::max(shown.size(), std::min(line.width, room)));
  if (line.open) bytes.push_back('\r');
  bytes.append(shown);
  if (line.open) {
    const std::size_t cover = std::min(line.width, room);
    if (shown.size() < cover) bytes.append(cover - shown.size(), ' ');
  }
  line.open = true;
  line.width = shown.size();
  return bytes;
}

void ConsoleWriteLine(std::string_view text) {
  std::string line = AfterOpenLine(text);
  line.append(SystemConsoleLineBreak());
  SystemConsoleWrite(line);
  inPlace.open = false;
}

bool ConsoleLinesInPlace() { return !dataOnTerminal && ConsoleIsTerminal(); }

void ConsoleWriteLineInPlace(std::string_view text) {
  if (!ConsoleLinesInPlace()) {
    ConsoleWriteLine(text);
    return;
  }
  InPlaceLine next = inPlace;
  const std::string bytes = RedrawInPlace(next, text, ConsoleColumns());
  SystemConsoleWrite(bytes);
  inPlace = next;
}

void ConsoleEndLineInPlace() {
  if (!inPlace.open) return;
  SystemConsoleWrite(SystemConsoleLineBreak());
  inPlace.open = false;
}

void SetConsoleCatchUp(ConsoleCatchUp function) noexcept { catchUp = function; }

void ConsoleBeforeStandardOutput() {
  if (dataOnTerminal || !SystemStandardOutputIsTerminal()) return;
  if (catchUp != nullptr && inPlace.open) catchUp();
  ConsoleEndLineInPlace();
  dataOnTerminal = true;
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
