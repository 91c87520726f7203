#include "platform/console.h"

#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/win32/system_error.h"

// A write to a closed pipe fails with an error here; there is no signal to turn off.
void ConsoleInit() {}

void ConsoleWriteLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 2);
  line.append(text);
  line.append("\r\n");
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < line.size()) {
    DWORD put = 0;
    if (!::WriteFile(out, line.data() + done, static_cast<DWORD>(line.size() - done), &put, nullptr)) {
      RaiseInOutError("Cannot write to standard output: " + SystemErrorText(::GetLastError()));
    }
    done += put;
  }
}

void ConsoleReadLine() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char c;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, &c, 1, &got, nullptr) || got == 0 || c == '\n') return;
  }
}
