#include "platform/interrupt.h"

#include <windows.h>

#include <cstdlib>

namespace {

// The exit status of a console program that Ctrl-C ended.
constexpr UINT kControlCExit = 0xC000013A;
volatile LONG noted = 0;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (::InterlockedExchange(&noted, 1) != 0) ::ExitProcess(kControlCExit);
      NoteInterrupt();
      // A closing console ends the process when the handler returns: give the program's loops
      // the time the system allows to clean up and end by themselves.
      if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandlers() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

void EndByInterrupt() { ::ExitProcess(kControlCExit); }
