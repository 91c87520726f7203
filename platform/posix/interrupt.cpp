#include "platform/interrupt.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The wake-up of the main thread's waits after an interrupt: SIGALRM every 50 ms, short against
// a user's patience, rare against the cost of a system call that starts again.
constexpr int kWakeupSignal = SIGALRM;
constexpr suseconds_t kWakeupMicroseconds = 50000;
volatile sig_atomic_t noted = 0;

void SetWakeups(suseconds_t interval) noexcept {
  struct itimerval timer {};
  timer.it_interval.tv_usec = interval;
  timer.it_value.tv_usec = interval;
  ::setitimer(ITIMER_REAL, &timer, nullptr);
}

// Async-signal-safe: flags and a timer.
void OnSignal(int signal) {
  if (noted != 0) return;
  noted = signal;
  NoteInterrupt();
  SetWakeups(kWakeupMicroseconds);
}

// Does nothing: its arrival alone makes a waiting system call return with EINTR.
void OnWakeup(int) {}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read from a pipe or a wait for a writer returns, so the loop can look.
  action.sa_flags = 0;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallInterruptHandlers() {
  Install(kWakeupSignal, OnWakeup);
  for (int signal : kSignals) {
    struct sigaction old {};
    // A signal ignored by the parent (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    Install(signal, OnSignal);
  }
}

void EndInterruptWakeups() noexcept { SetWakeups(0); }

void KeepInterruptsFromThisThread() noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kSignals) sigaddset(&set, signal);
  sigaddset(&set, kWakeupSignal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

namespace {

// The default action of the signal, which ends the process.
[[noreturn]] void EndBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace

void EndByInterrupt() {
  EndInterruptWakeups();
  EndBySignal(noted != 0 ? static_cast<int>(noted) : SIGINT);
}

void EndAsBrokenPipe() { EndBySignal(SIGPIPE); }
