// A call made now and then on one thread while it works through long loops and waits, for the
// thread that alone draws what the user sees: it sets the call while it works, and the loops it
// runs (and the waits for work that other threads do for it) make the call there when it is due,
// never on another thread.
#pragma once

#include <chrono>
#include <functional>

class ThreadTick {
 public:
  // From now on until the object goes, tick runs on this thread at most once per period, where a
  // loop or a wait asks whether it is due.
  ThreadTick(std::function<void()> tick, std::chrono::milliseconds period);
  ~ThreadTick();
  ThreadTick(const ThreadTick&) = delete;
  ThreadTick& operator=(const ThreadTick&) = delete;

 private:
  friend void TickIfDue();
  friend bool TickOnThisThread(std::chrono::milliseconds* period) noexcept;
  std::function<void()> tick_;
  std::chrono::milliseconds period_;
  std::chrono::steady_clock::time_point next_;
  ThreadTick* outer_;
};

// Runs this thread's tick when one is set and its time has come; cheap enough for a loop to ask
// every few thousand items. What the tick raises passes to the caller.
void TickIfDue();
// Whether this thread has a tick, and its period: a wait then wakes at that period to ask.
bool TickOnThisThread(std::chrono::milliseconds* period) noexcept;
