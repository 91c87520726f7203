/*
 * Writes the help and the examples straight to the console, one call per line, keeping no state
 * between calls. The banner is already out when either screen starts, since Run writes it first.
 * Nothing here catches an error, so a failed write leaves the screen where it stopped and goes up
 * to main.
 */
#include "app/screens.h"

#include <string>

#include "cmdline/sort_parser.h"
#include "platform/console.h"

void ShowHelp(HelpPause pause) {
  ConsoleWriteLine("Usage: Mirdax [sort field][-] ... [option] ... <input file> <output file>");
  ConsoleWriteLine("Sort fields:");
  // F counts from 1 and L is a length, not an end column: /S=10,5 takes characters 10 to 14 (10 +
  // 5 - 1), as Example 3 says.
  ConsoleWriteLine("/S=F,L string from position F with length L (case sensitive)");
  ConsoleWriteLine("/C=F,L string from position F with length L (case insensitive)");
  ConsoleWriteLine("/N=F,L numeric from position F with length L");
  ConsoleWriteLine("Notes:");
  ConsoleWriteLine("1. The complete line is used as sort field if no sort fields are indicated.");
  ConsoleWriteLine("2. L=0 allowed for last non-numeric field to define a key until EOL.");
  ConsoleWriteLine("3. An appending minus sign indicates descending sort order.");
  ConsoleWriteLine("4. Mirdax uses the quicksort algorithm (not a stable sort).");
  ConsoleWriteLine("");
  if (pause == HelpPause::Wait) {
    ConsoleWriteLine("Press <Return> to continue with options or Ctrl-C to break.");
    // What is typed is dropped: the answer chooses nothing, it only lets the second half follow.
    ConsoleReadLine();
  }
  ConsoleWriteLine("Options:");
  ConsoleWriteLine("/F=n read/write files with fixed-length records (n byte without CR/LF)");
  ConsoleWriteLine("/B ignore blank or empty records");
  ConsoleWriteLine("/D ignore records with duplicate keys (according to sort fields)");
  ConsoleWriteLine("/D=<file> ignore records with duplicate keys, write them to <file>");
  ConsoleWriteLine("/Q quiet mode (no progress output)");
  ConsoleWriteLine("/H=n don't sort n header lines (default: n=0)");
  // The upper limit and the default come from the parser's constants, so the text follows a change
  // there; the lower limit 2 is plain text and has to be changed by hand.
  ConsoleWriteLine("/W=n n-way-merge of temporary files (2<=n<=" + std::to_string(MaxMergeWays) +
                   ", default: n=" + std::to_string(DefaultMergeWays) + ")");
  ConsoleWriteLine("/T=<path> for temporary files (/T=TMP for Windows temporary file path)");
  // These figures are plain text too, tied to no constant.
  ConsoleWriteLine("/M=n use n KB memory (n >= 1,024 KB = 1 MB; default: 32,768 KB = 32 MB)");
  ConsoleWriteLine("Use Mirdax /E to show examples.");
}

void ShowExamples() {
  static const char* const kLines[] = {
      "Example 1: Mirdax data.txt data.sor",
      "           - sort complete lines of data.txt to data.sor",
      "",
      "Example 2: Mirdax /D=data.dup /M=50p data.txt data.sor",
      "           - sort complete lines of data.txt to data.sor",
      "           - use 50% of available physical memory (at least 100 KB)",
      "           - write duplicate records (i.e. duplicate lines) to dup.txt",
      "",
      "Example 3: Mirdax /S=1,3 /S=10,5 /D LOG.TXT LOG.SOR",
      "           - sort LOG.TXT to LOG.SOR",
      "           - sort key is made of chars 1-3 concatenated with chars 10-14",
      "           - ignore duplicate records (i.e. lines with same sort key)",
      "",
      "Example 4: Mirdax /S=10,0 LOG.TXT LOG.SOR",
      "           - sort LOG.TXT to LOG.SOR",
      "           - build sort key beginning with 10th character",
      "             until end of line",
  };
  // The loop takes its bounds from the array, so a new example needs no count; an empty entry
  // gives the blank line between two examples.
  for (const char* line : kLines) ConsoleWriteLine(line);
}
