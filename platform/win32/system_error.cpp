#include "platform/win32/system_error.h"

#include <windows.h>

std::string SystemErrorText(unsigned long code) {
  char text[512];
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, n);
  // The system's texts are sentences ending in ". " or ".\r\n"; the program's messages put the
  // reason last and add their own final period.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n')) {
    message.pop_back();
  }
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message.empty() ? "system error " + std::to_string(code) : message;
}
