// The console: lines to standard output (or standard error), one line read from standard input.
//
// On a terminal a line written in place stays open after it, without a line break, so that the
// next line written in place replaces it; every other write to the console first ends it with a
// line break. On a file or a pipe every line is written whole, with its line break, as it comes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Writes the text and a line break to the console at once, so that a user watching a long sort
// sees each line when it happens. A failed write raises EInOutError (a closed pipe too).
void ConsoleWriteLine(std::string_view text);
// Writes a line that the next line written in place replaces on a terminal (a count that grows);
// elsewhere it is a line like any other. On a terminal it is cut to the terminal's width now, less
// one column (a line that fills the last column wraps on some terminals), so that the carriage
// return of the next one finds its start. Failures as ConsoleWriteLine.
void ConsoleWriteLineInPlace(std::string_view text);
// Ends a line written in place with its line break, so that what follows the program on the
// terminal starts on a line of its own; does nothing when none is open.
void ConsoleEndLineInPlace();
// Writes the text and a line break to standard error, whichever stream the console uses. A line
// written in place on the console ends first, since both streams may be the same terminal.
void ConsoleWriteErrorLine(std::string_view text);
// Whether the console's stream is a terminal, that is someone may be watching it.
bool ConsoleIsTerminal();
// Whether a line written in place replaces the one before it: the console is a terminal that no
// data has been written to (ConsoleBeforeStandardOutput).
bool ConsoleLinesInPlace();
// Standard output is about to carry data (records). Where it is a terminal, the line written in
// place, if one is open, ends, so that the data starts on a line of its own; from then on every
// line written in place is written as a line of its own, as into a pipe, since the data shares
// the screen's rows with it.
void ConsoleBeforeStandardOutput();
// What ConsoleBeforeStandardOutput calls first, while the line in place is still open: a writer
// of lines in place that holds one back for its pace draws it now. Nothing when not set.
using ConsoleCatchUp = void (*)();
void SetConsoleCatchUp(ConsoleCatchUp catchUp) noexcept;
// How many columns the terminal's lines have now; 0 when the console is no terminal or the system
// does not say.
int ConsoleColumns();
// Reads one line from standard input and discards it; returns at once at the end of the input.
// A failed read (standard input closed, or a directory) raises EInOutError.
void ConsoleReadLine();
// From now on the console lines go to standard error: standard output carries the records.
void ConsoleUseStandardError();

// A line written in place on a terminal, as the console keeps it: whether one is open, and how
// many columns the text it shows takes.
struct InPlaceLine {
  bool open = false;
  std::size_t width = 0;
};
// The bytes that draw text in place of line on a terminal of columns columns (0: not known), and
// line as it then stands: back to the start of the open line, the text cut to columns less one,
// and blanks over what the line before leaves of it, as far as the terminal has room now. After
// the terminal narrows, the line before may have wrapped onto more rows; the carriage return then
// finds the start of its last row, and what is drawn there stays on that row.
std::string RedrawInPlace(InPlaceLine& line, std::string_view text, int columns);
