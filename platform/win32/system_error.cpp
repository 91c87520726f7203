#include "platform/win32/system_error.h"

#include <windows.h>

#include "platform/win32/wide.h"

std::string SystemErrorText(unsigned long code) {
  // Wide, so that a reason in another language reaches the console as UTF-8 like the names.
  wchar_t text[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, code, 0, text, sizeof text / sizeof text[0], nullptr);
  std::string message = Narrow(std::wstring(text, n));
  // The system's texts are sentences ending in ". " or ".\r\n"; the program's messages put the
  // reason last and add their own final period.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n')) {
    message.pop_back();
  }
  if (!message.empty() && message.back() == '.') message.pop_back();
  return message.empty() ? "system error " + std::to_string(code) : message;
}
