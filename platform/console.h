// The console: lines to standard output (or standard error), one line read from standard input.
#pragma once

#include <string_view>

// Writes the text and a line break to the console at once, so that a user watching a long sort
// sees each line when it happens. A failed write raises EInOutError.
void ConsoleWriteLine(std::string_view text);
// Reads one line from standard input and discards it; returns at once at the end of the input.
// A failed read (standard input closed, or a directory) raises EInOutError.
void ConsoleReadLine();
// From now on the console lines go to standard error: standard output carries the records.
void ConsoleUseStandardError();
