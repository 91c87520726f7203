#include "platform/console.h"
#include "sort/keys.h"

int main() {
  InitKeyTables();
  ConsoleInit();
  ConsoleWriteLine("");
  ConsoleWriteLine("Mirdax version 1.71 - Sort a DOS, WINDOWS, UNIX, MAC, or mixed text file");
  ConsoleWriteLine("Usage: Mirdax [sort field][-] ... [option] ... <input file> <output file>");
  return 0;
}
