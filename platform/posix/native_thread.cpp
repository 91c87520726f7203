/*
 * Starts threads with a stack size of the caller's choosing and reports a failed start as null.
 * The record made at the start stays on the heap until the join frees it.
 */
#include "platform/native_thread.h"

#include <pthread.h>

#include <new>

struct NativeThread {
  pthread_t id;
  void (*entry)(void*);
  void* argument;
};

namespace {

void* Enter(void* thread) {
  // Reads only fields set before pthread_create: id may not be stored yet when the new thread gets
  // here.
  const NativeThread& self = *static_cast<NativeThread*>(thread);
  self.entry(self.argument);
  return nullptr;
}

}  // namespace

NativeThread* StartNativeThread(void (*entry)(void*), void* argument, std::size_t stackBytes) noexcept {
  auto* thread = new (std::nothrow) NativeThread{pthread_t{}, entry, argument};
  if (thread == nullptr) return nullptr;
  pthread_attr_t attributes;
  bool started = false;
  if (::pthread_attr_init(&attributes) == 0) {
    started = ::pthread_attr_setstacksize(&attributes, stackBytes) == 0 &&
              ::pthread_create(&thread->id, &attributes, &Enter, thread) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  if (started) return thread;
  delete thread;
  return nullptr;
}

// Takes a non-null thread, once: the record is gone afterwards.
void JoinNativeThread(NativeThread* thread) noexcept {
  ::pthread_join(thread->id, nullptr);
  delete thread;
}

std::size_t CurrentThreadStackBytes() noexcept {
#if defined(__GLIBC__)
  pthread_attr_t attributes;
  // A result of 0 means the size is unknown, not that there is no stack.
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
  std::size_t bytes = 0;
  if (::pthread_attr_getstacksize(&attributes, &bytes) != 0) bytes = 0;
  ::pthread_attr_destroy(&attributes);
  return bytes;
#else
  return 0;
#endif
}
