// The console: lines to standard output (or standard error), one line read from standard input.
//
// On a terminal a line written in place stays open after it, without a line break, so that the
// next line written in place replaces it; every other write to the console first ends it with a
// line break. On a file or a pipe every line is written whole, with its line break, as it comes.
#pragma once

#include <string_view>

// Writes the text and a line break to the console at once, so that a user watching a long sort
// sees each line when it happens. A failed write raises EInOutError (a closed pipe too).
void ConsoleWriteLine(std::string_view text);
// Writes a line that the next line written in place replaces on a terminal (a count that grows);
// elsewhere it is a line like any other. Failures as ConsoleWriteLine.
void ConsoleWriteLineInPlace(std::string_view text);
// Ends a line written in place with its line break, so that what follows the program on the
// terminal starts on a line of its own; does nothing when none is open.
void ConsoleEndLineInPlace();
// Writes the text and a line break to standard error, whichever stream the console uses. A line
// written in place on the console ends first, since both streams may be the same terminal.
void ConsoleWriteErrorLine(std::string_view text);
// Whether the console's stream is a terminal, that is someone may be watching it.
bool ConsoleIsTerminal();
// How many columns the terminal's lines have now; 0 when the console is no terminal or the system
// does not say.
int ConsoleColumns();
// Reads one line from standard input and discards it; returns at once at the end of the input.
// A failed read (standard input closed, or a directory) raises EInOutError.
void ConsoleReadLine();
// From now on the console lines go to standard error: standard output carries the records.
void ConsoleUseStandardError();
