#include "platform/task_group.h"

#include <windows.h>

#include <bitset>
#include <thread>

unsigned HardwareThreads() noexcept {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // Both masks are 0 for a process whose threads run in several processor groups, whose sum the
  // machine's count gives.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::bitset<sizeof process * 8>(process).count());
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
