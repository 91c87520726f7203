#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The handler may run at any moment on any thread: it reads only this buffer, and only while the
// flag, set after the buffer is written, says that it holds a path.
char heldPath[4096];
std::atomic<bool> holding{false};

extern "C" void RemoveHeldPathAndEnd(int signalNumber) {
  if (holding.load(std::memory_order_acquire)) ::unlink(heldPath);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

void InstallOnce() {
  static const bool installed = [] {
    for (int signalNumber : kSignals) {
      struct sigaction old {};
      if (::sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = RemoveHeldPathAndEnd;
      ::sigemptyset(&action.sa_mask);
      ::sigaction(signalNumber, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

void RemoveOnInterrupt(const std::string& path) {
  InstallOnce();
  holding.store(false, std::memory_order_release);
  // A path too long for the buffer is not held: better left behind than a wrong file removed.
  if (path.size() >= sizeof heldPath) return;
  std::memcpy(heldPath, path.c_str(), path.size() + 1);
  holding.store(true, std::memory_order_release);
}

void ForgetOnInterrupt() noexcept { holding.store(false, std::memory_order_release); }
