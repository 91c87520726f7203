#include "platform/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/interrupt.h"

namespace {

int consoleDescriptor = STDOUT_FILENO;
// Whether the console's descriptor is a terminal: -1 not yet asked.
int consoleIsTerminal = -1;
// A line written in place that no line break has ended yet, and the widest text it has shown.
bool lineOpen = false;
std::size_t openWidth = 0;

const char* StreamName(int descriptor) {
  return descriptor == STDERR_FILENO ? "standard error" : "standard output";
}

void WriteAll(int descriptor, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) {
        CheckInterrupt();
        continue;
      }
      const std::string reason = std::string("Cannot write to ") + StreamName(descriptor) + ": " + std::strerror(errno);
      RaiseInOutError(reason);
    }
    done += static_cast<std::size_t>(put);
  }
}

// The line break that ends an open line in place, if one is open, before the text.
std::string AfterOpenLine(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + 2);
  if (lineOpen) bytes.push_back('\n');
  bytes.append(text);
  return bytes;
}

}  // namespace

void ConsoleUseStandardError() {
  consoleDescriptor = STDERR_FILENO;
  consoleIsTerminal = -1;
}

bool ConsoleIsTerminal() {
  if (consoleIsTerminal < 0) consoleIsTerminal = ::isatty(consoleDescriptor) ? 1 : 0;
  return consoleIsTerminal == 1;
}

void ConsoleWriteLine(std::string_view text) {
  std::string line = AfterOpenLine(text);
  line.push_back('\n');
  WriteAll(consoleDescriptor, line);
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
  WriteAll(consoleDescriptor, line);
  openWidth = lineOpen ? std::max(openWidth, text.size()) : text.size();
  lineOpen = true;
}

void ConsoleEndLineInPlace() {
  if (!lineOpen) return;
  WriteAll(consoleDescriptor, "\n");
  lineOpen = false;
}

void ConsoleWriteErrorLine(std::string_view text) {
  if (consoleDescriptor == STDERR_FILENO) {
    ConsoleWriteLine(text);
    return;
  }
  ConsoleEndLineInPlace();
  std::string line(text);
  line.push_back('\n');
  WriteAll(STDERR_FILENO, line);
}

void ConsoleReadLine() {
  char c;
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0) {
      // Ctrl-C at the pause breaks off, as the help screen says.
      if (errno == EINTR) {
        CheckInterrupt();
        continue;
      }
      RaiseInOutError(std::string("Cannot read from standard input: ") + std::strerror(errno));
    }
    if (got == 0 || c == '\n') return;
  }
}
