#include "platform/task_group.h"

#include <sched.h>

#include <cerrno>
#include <thread>

unsigned HardwareThreads() noexcept {
  // A set of the kernel's size: the fixed cpu_set_t holds 1024 CPUs, and the call refuses a set
  // smaller than the kernel's mask (EINVAL), so the set grows until it fits.
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int got = ::sched_getaffinity(0, size, set);
    const int error = errno;
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (count > 0) return static_cast<unsigned>(count);
    if (got == 0 || error != EINVAL) break;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
