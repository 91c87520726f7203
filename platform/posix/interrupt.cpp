#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t noted = 0;

// Async-signal-safe: a flag and, the second time, the default action.
void OnSignal(int signal) {
  if (noted != 0) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  noted = signal;
  NoteInterrupt();
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read from a pipe or a wait for a lock returns, so the loop can look.
  action.sa_flags = 0;
  for (int signal : kSignals) {
    struct sigaction old {};
    // A signal ignored by the parent (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

void EndByInterrupt() {
  const int signal = noted != 0 ? static_cast<int>(noted) : SIGINT;
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}
