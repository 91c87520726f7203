// An interrupt that comes while the main thread is between two looks at the note, just before it
// begins to wait for a pipe that takes no data, must still end that wait: the handler keeps
// waking the main thread from then on. Each case runs in a child process of its own, since it
// installs the handlers, takes a signal and leaves the wake-ups running; a child whose wait is
// never broken off is killed by the watchdog.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/interrupt.h"

namespace {

// How a child ended.
enum Outcome : int { kBrokenOff = 0, kNotNoted, kReadReturned, kOtherError, kHung = -1 };

// Generous against a wake-up every few dozen milliseconds: only a wait that never ends reaches it.
constexpr auto kWatchdog = std::chrono::seconds(10);

// Runs body in a child process and gives what it returned.
Outcome InChild(Outcome (*body)(int), int signal) {
  const pid_t child = ::fork();
  if (child == 0) {
    Outcome outcome = kOtherError;
    try {
      outcome = body(signal);
    } catch (...) {
    }
    ::_exit(outcome);
  }
  if (child < 0) return kOtherError;
  const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : kOtherError;
}

// The signal is taken while nothing waits; only then does the read of an idle pipe begin, its
// writer kept open and silent, through the platform's own read.
Outcome InterruptThenReadAnIdlePipe(int signal) {
  // A run started with the signal ignored (a background job) or blocked keeps it so: here it
  // and the wake-up are taken, and no earlier note counts.
  ::signal(signal, SIG_DFL);
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, signal);
  sigaddset(&taken, SIGALRM);
  ::sigprocmask(SIG_UNBLOCK, &taken, nullptr);
  ForgetInterrupt();
  InstallInterruptHandlers();
  ::raise(signal);
  if (!InterruptRequested()) return kNotNoted;
  int ends[2];
  if (::pipe(ends) != 0 || ::dup2(ends[0], STDIN_FILENO) < 0) return kOtherError;
  File input = File::StandardInput("standard input");
  char byte;
  try {
    input.Read(&byte, 1);
  } catch (const EInterrupt&) {
    return kBrokenOff;
  }
  return kReadReturned;
}

const char* Describe(Outcome outcome) {
  switch (outcome) {
    case kBrokenOff: return "the wait was broken off";
    case kNotNoted: return "the signal was not noted";
    case kReadReturned: return "the read returned";
    case kOtherError: return "another error";
    case kHung: return "the wait was never broken off";
  }
  return "?";
}

TEST(PosixInterrupt, AnInterruptJustBeforeAWaitForAnIdlePipeBreaksTheWaitOff) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_STREQ(Describe(InChild(&InterruptThenReadAnIdlePipe, signal)), Describe(kBrokenOff))
        << ::strsignal(signal);
  }
}

}  // namespace
