#include "platform/fault_injection.h"

#include <atomic>
#include <cstdlib>

namespace {

constexpr int kPoints = static_cast<int>(FaultPoint::Count);

// Writes may run on a thread of their own, so the counters are atomic.
struct Fault {
  std::atomic<long> nth{0};
  std::atomic<int> errorNumber{0};
  std::atomic<long> seen{0};
  std::atomic<bool> onward{false};  // every operation from the nth on fails
};

std::atomic<bool> armed{false};
Fault faults[kPoints];
// Set by a test also while a job's threads run (at one of its progress lines), so atomic.
std::atomic<FaultHook> hooks[kPoints] = {};
std::atomic<FaultHook> taskStartHook{nullptr};
std::atomic<FaultHook> taskEndHook{nullptr};

}  // namespace

void ArmFault(FaultPoint point, long nth, int errorNumber) {
  Fault& fault = faults[static_cast<int>(point)];
  fault.nth = nth;
  fault.errorNumber = errorNumber;
  fault.seen = 0;
  fault.onward = false;
  armed = true;
}

void DisarmFaults() {
  armed = false;
  for (std::atomic<FaultHook>& hook : hooks) hook = nullptr;
  taskStartHook = nullptr;
  taskEndHook = nullptr;
  for (Fault& fault : faults) {
    fault.nth = 0;
    fault.errorNumber = 0;
    fault.seen = 0;
    fault.onward = false;
  }
}

long FaultCount(FaultPoint point) { return faults[static_cast<int>(point)].seen; }

int InjectedFault(FaultPoint point) {
  if (!armed.load(std::memory_order_relaxed)) return 0;
  Fault& fault = faults[static_cast<int>(point)];
  if (const FaultHook hook = hooks[static_cast<int>(point)]) hook();
  // The atomic increment gives concurrent callers different numbers, so a single fault hits one of
  // them.
  const long seen = ++fault.seen;
  const long nth = fault.nth;
  // With nth 3, calls 1 and 2 get 0 and call 3 the error; call 4 gets it only if onward is set.
  // With nth 0 calls are counted but none fails.
  return nth > 0 && (seen == nth || (seen > nth && fault.onward)) ? fault.errorNumber.load() : 0;
}

void ArmFaultFrom(FaultPoint point, long nth, int errorNumber) {
  // ArmFault clears onward, so it must run before the flag is set.
  ArmFault(point, nth, errorNumber);
  faults[static_cast<int>(point)].onward = true;
}

void SetFaultHook(FaultPoint point, FaultHook hook) {
  hooks[static_cast<int>(point)] = hook;
  armed = true;
}

void SetTaskHooks(FaultHook start, FaultHook end) {
  taskStartHook = start;
  taskEndHook = end;
  armed = true;
}

void NoteTaskStart() {
  if (!armed.load(std::memory_order_relaxed)) return;
  if (const FaultHook hook = taskStartHook) hook();
}

void NoteTaskEnd() {
  if (!armed.load(std::memory_order_relaxed)) return;
  if (const FaultHook hook = taskEndHook) hook();
}
