// The console: lines to standard output, one line read from standard input.
#pragma once

#include <string_view>

// Writes the text and a line break to standard output at once, so that a user watching a long
// sort sees each line when it happens. A failed write raises EInOutError.
void ConsoleWriteLine(std::string_view text);
// Reads one line from standard input and discards it; returns at once at the end of the input.
void ConsoleReadLine();
// Makes a failed write to a closed pipe an error instead of a signal that ends the program.
void ConsoleInit();
