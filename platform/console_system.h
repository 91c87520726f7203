// What each system's console layer gives the console's line handling (platform/console.cpp),
// which is the same on every system.
#pragma once

#include <string_view>

// The bytes that end a console line on this system.
std::string_view SystemConsoleLineBreak() noexcept;
// Whether standard output is a terminal (data written to it shows on the screen).
bool SystemStandardOutputIsTerminal() noexcept;
// Whether the console's lines go to standard error.
bool SystemConsoleOnStandardError() noexcept;
// Writes the bytes whole to the console's stream, or to standard error; raises EInOutError with
// the stream's name and the system's reason.
void SystemConsoleWrite(std::string_view bytes);
void SystemConsoleWriteError(std::string_view bytes);
