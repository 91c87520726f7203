#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"

void ConsoleInit() { ::signal(SIGPIPE, SIG_IGN); }

void ConsoleWriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t put = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      RaiseInOutError(std::string("Cannot write to standard output: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(put);
  }
}

void ConsoleReadLine() {
  char c;
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') return;
  }
}
