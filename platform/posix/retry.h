// The one retry of the POSIX layer's system calls that a signal breaks off.
#pragma once

#include <cerrno>

#include "platform/interrupt.h"

// Makes the call until it ends other than by a signal (EINTR): a call broken off by a noted
// interrupt raises EInterrupt instead, so that no wait outlasts the user's Ctrl-C; one broken off
// by any other signal starts again. Returns what the last call returned, errno kept.
template <class SystemCall>
auto RetryInterrupted(SystemCall call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
    CheckInterrupt();
  }
}
