#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/interrupt.h"

namespace {

int consoleDescriptor = STDOUT_FILENO;

}  // namespace

void ConsoleUseStandardError() { consoleDescriptor = STDERR_FILENO; }

void ConsoleWriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t put = ::write(consoleDescriptor, line.data() + done, line.size() - done);
    if (put < 0) {
      if (errno == EINTR) {
        CheckInterrupt();
        continue;
      }
      const char* stream = consoleDescriptor == STDERR_FILENO ? "standard error" : "standard output";
      RaiseInOutError(std::string("Cannot write to ") + stream + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(put);
  }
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
