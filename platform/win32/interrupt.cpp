#include "platform/interrupt.h"

#include <windows.h>

#include <cstdlib>

namespace {

// The exit status of a console program that Ctrl-C ended.
constexpr UINT kControlCExit = 0xC000013A;
// How often the handler breaks off the main thread's waits in the system after an interrupt.
constexpr DWORD kWakeupMilliseconds = 50;
volatile LONG noted = 0;
volatile LONG wakeupsEnded = 0;
HANDLE mainThread = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      const bool closing = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
      if (::InterlockedExchange(&noted, 1) == 0) {
        NoteInterrupt();
        // The handler runs on a thread of its own: it cancels the main thread's reads and writes
        // of pipes and consoles until the cleanup begins, so that no wait outlasts the note.
        while (::InterlockedCompareExchange(&wakeupsEnded, 0, 0) == 0) {
          if (mainThread != nullptr) ::CancelSynchronousIo(mainThread);
          ::Sleep(kWakeupMilliseconds);
        }
      }
      // A closing console ends the process when the handler returns: give the program's loops
      // the time the system allows to clean up and end by themselves.
      if (closing) ::Sleep(INFINITE);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandlers() {
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &mainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void EndInterruptWakeups() noexcept { ::InterlockedExchange(&wakeupsEnded, 1); }

// Console control events arrive on a thread of their own anyway.
void KeepInterruptsFromThisThread() noexcept {}

void EndByInterrupt() {
  EndInterruptWakeups();
  ::ExitProcess(kControlCExit);
}

// A write to a pipe without a reader is an error with its report here.
void EndAsBrokenPipe() {}
