#include "platform/console.h"

#include <windows.h>

#include <string>

#include "platform/console_system.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/win32/system_error.h"

namespace {

DWORD consoleStream = STD_OUTPUT_HANDLE;

const char* StreamName(DWORD stream) { return stream == STD_ERROR_HANDLE ? "standard error" : "standard output"; }

// The console's own text: UTF-16. The program's lines are UTF-8 (names, messages); a line that is
// not, such as a record quoted by a key error, holds bytes of the ANSI code page.
std::wstring ConsoleText(std::string_view line) {
  const int size = static_cast<int>(line.size());
  UINT codePage = CP_UTF8;
  int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, line.data(), size, nullptr, 0);
  if (n == 0) {
    codePage = CP_ACP;
    n = ::MultiByteToWideChar(codePage, 0, line.data(), size, nullptr, 0);
  }
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, 0, line.data(), size, text.data(), n);
  return text;
}

[[noreturn]] void FailWrite(DWORD stream, DWORD error) {
  const std::string reason = std::string("Cannot write to ") + StreamName(stream) + ": " + SystemErrorText(error);
  RaiseInOutError(reason);
}

// Hands the whole text to one of the system's writes, which may take it in pieces.
template <class Char, class Write>
void WriteWhole(DWORD stream, const Char* data, std::size_t size, Write write) {
  for (std::size_t done = 0; done < size;) {
    DWORD put = 0;
    if (!write(data + done, static_cast<DWORD>(size - done), &put)) {
      const DWORD error = ::GetLastError();
      // An interrupt's handler broke off a wait for a pipe's reader.
      if (error == ERROR_OPERATION_ABORTED) {
        CheckInterrupt();
        continue;
      }
      FailWrite(stream, error);
    }
    done += put;
  }
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

// A console window shows what WriteConsoleW gives it whatever its code page, so names outside the
// ANSI and OEM code pages show as they are; the console's code page is left alone, since it stays
// with the window after the program ends. A pipe or a file gets the bytes as they are. A carriage
// return alone takes the console's cursor back to the start of its line, as CR LF ends one.
void WriteTo(DWORD stream, std::string_view bytes) {
  HANDLE out = ::GetStdHandle(stream);
  if (IsConsole(out)) {
    const std::wstring wide = ConsoleText(bytes);
    WriteWhole(stream, wide.data(), wide.size(), [out](const wchar_t* at, DWORD n, DWORD* put) {
      return ::WriteConsoleW(out, at, n, put, nullptr);
    });
    return;
  }
  WriteWhole(stream, bytes.data(), bytes.size(),
             [out](const char* at, DWORD n, DWORD* put) { return ::WriteFile(out, at, n, put, nullptr); });
}

}  // namespace

void ConsoleUseStandardError() { consoleStream = STD_ERROR_HANDLE; }

bool ConsoleIsTerminal() { return IsConsole(::GetStdHandle(consoleStream)); }

int ConsoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(consoleStream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

std::string_view SystemConsoleLineBreak() noexcept { return "\r\n"; }

bool SystemStandardOutputIsTerminal() noexcept { return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }

bool SystemConsoleOnStandardError() noexcept { return consoleStream == STD_ERROR_HANDLE; }

void SystemConsoleWrite(std::string_view bytes) { WriteTo(consoleStream, bytes); }

void SystemConsoleWriteError(std::string_view bytes) { WriteTo(STD_ERROR_HANDLE, bytes); }

void ConsoleReadLine() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char c;
  for (;;) {
    DWORD got = 0;
    const BOOL read = ::ReadFile(in, &c, 1, &got, nullptr);
    // Ctrl-C at the pause ends a console read early: it breaks off, as the help screen says.
    CheckInterrupt();
    if (!read) {
      const DWORD error = ::GetLastError();
      // A pipe whose writer has closed it reports its end as this error.
      if (error == ERROR_BROKEN_PIPE) return;
      RaiseInOutError("Cannot read from standard input: " + SystemErrorText(error));
    }
    if (got == 0 || c == '\n') return;
  }
}
