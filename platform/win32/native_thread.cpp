#include "platform/native_thread.h"

#include <windows.h>

#include <new>

struct NativeThread {
  HANDLE handle;
  void (*entry)(void*);
  void* argument;
};

namespace {

DWORD WINAPI Enter(LPVOID thread) {
  // The thread may run before its creator stores handle, so only entry and argument are read here.
  const NativeThread& self = *static_cast<NativeThread*>(thread);
  self.entry(self.argument);
  return 0;
}

}  // namespace

NativeThread* StartNativeThread(void (*entry)(void*), void* argument, std::size_t stackBytes) noexcept {
  auto* thread = new (std::nothrow) NativeThread{nullptr, entry, argument};
  if (thread == nullptr) return nullptr;
  // The size is the stack's reservation, not its first commit, which stays the system's.
  thread->handle = ::CreateThread(nullptr, stackBytes, &Enter, thread, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread->handle != nullptr) return thread;
  delete thread;
  return nullptr;
}

// Call once per started thread; the pointer dangles afterwards.
void JoinNativeThread(NativeThread* thread) noexcept {
  ::WaitForSingleObject(thread->handle, INFINITE);
  ::CloseHandle(thread->handle);
  delete thread;
}

std::size_t CurrentThreadStackBytes() noexcept {
  // The reservation runs from its allocation's base up to the stack's base, the top of the stack,
  // where the committed pages that hold this frame end.
  MEMORY_BASIC_INFORMATION region;
  const volatile char here = 0;
  if (::VirtualQuery(const_cast<const char*>(&here), &region, sizeof region) == 0) return 0;
  return static_cast<std::size_t>(static_cast<const char*>(region.BaseAddress) + region.RegionSize -
                                  static_cast<const char*>(region.AllocationBase));
}
