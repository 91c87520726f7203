#include "platform/interrupt.h"

#include <atomic>

namespace {

std::atomic<bool> interrupted{false};

}  // namespace

// Shared by both platform layers: the note the handlers set.
void NoteInterrupt() noexcept { interrupted.store(true, std::memory_order_relaxed); }

void ForgetInterrupt() noexcept { interrupted.store(false, std::memory_order_relaxed); }

bool InterruptRequested() noexcept { return interrupted.load(std::memory_order_relaxed); }

void CheckInterrupt() {
  if (InterruptRequested()) throw EInterrupt{};
}
