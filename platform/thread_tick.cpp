/*
 * Keeps each thread's innermost tick in a thread-local pointer; nested objects must be destroyed
 * in reverse order of construction.
 */
#include "platform/thread_tick.h"

#include <utility>

namespace {

thread_local ThreadTick* current = nullptr;

}  // namespace

ThreadTick::ThreadTick(std::function<void()> tick, std::chrono::milliseconds period)
    : tick_(std::move(tick)), period_(period), next_(std::chrono::steady_clock::now() + period), outer_(current) {
  current = this;
}

ThreadTick::~ThreadTick() { current = outer_; }

void TickIfDue() {
  ThreadTick* tick = current;
  if (tick == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < tick->next_) return;
  // Set before the call, so a loop inside the tick does not run it again until a period has
  // passed.
  tick->next_ = now + tick->period_;
  tick->tick_();
}

bool TickOnThisThread(std::chrono::milliseconds* period) noexcept {
  if (current == nullptr) return false;
  *period = current->period_;
  return true;
}
