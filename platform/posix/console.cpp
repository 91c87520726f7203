/*
 * Sends console text to one chosen descriptor, standard output until ConsoleUseStandardError
 * switches it, and answers from that same descriptor whether it is a terminal and how wide. Both
 * writers go through WriteAll, which raises an error when the system refuses the bytes.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console_system.h"
#include "platform/errors.h"
#include "platform/posix/retry.h"

namespace {

int consoleDescriptor = STDOUT_FILENO;
// Whether the console's descriptor is a terminal: -1 not yet asked.
int consoleIsTerminal = -1;

const char* StreamName(int descriptor) {
  return descriptor == STDERR_FILENO ? "standard error" : "standard output";
}

void WriteAll(int descriptor, std::string_view bytes) {
  std::size_t done = 0;
  // A write may take only part: if 4 of 10 bytes go out, the next call starts at offset 4 with 6
  // left. Empty text makes no system call.
  while (done < bytes.size()) {
    const ssize_t put =
        RetryInterrupted([&] { return ::write(descriptor, bytes.data() + done, bytes.size() - done); });
    if (put < 0) {
      const std::string reason = std::string("Cannot write to ") + StreamName(descriptor) + ": " + std::strerror(errno);
      RaiseInOutError(reason);
    }
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

void ConsoleUseStandardError() {
  consoleDescriptor = STDERR_FILENO;
  // The cached answer belonged to the former descriptor, so the next query must ask again.
  consoleIsTerminal = -1;
}

bool ConsoleIsTerminal() {
  if (consoleIsTerminal < 0) consoleIsTerminal = ::isatty(consoleDescriptor) ? 1 : 0;
  return consoleIsTerminal == 1;
}

int ConsoleColumns() {
  struct winsize size {};
  // 0 means the width is unknown, as when output goes to a file.
  if (!ConsoleIsTerminal() || ::ioctl(consoleDescriptor, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::string_view SystemConsoleLineBreak() noexcept { return "\n"; }

bool SystemStandardOutputIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

bool SystemConsoleOnStandardError() noexcept { return consoleDescriptor == STDERR_FILENO; }

void SystemConsoleWrite(std::string_view bytes) { WriteAll(consoleDescriptor, bytes); }

void SystemConsoleWriteError(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

void ConsoleReadLine() {
  char c;
  for (;;) {
    // Ctrl-C at the pause breaks off, as the help screen says.
    const ssize_t got = RetryInterrupted([&] { return ::read(STDIN_FILENO, &c, 1); });
    if (got < 0) {
      RaiseInOutError(std::string("Cannot read from standard input: ") + std::strerror(errno));
    }
    // End of input also ends the wait; c is looked at only after a byte has arrived.
    if (got == 0 || c == '\n') return;
  }
}
