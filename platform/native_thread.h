// A thread of the system's own with a stack of a chosen size, for the thread pool: std::thread
// takes the system's default stack (8 MiB of address space each on Linux), which an
// address-space limit counts for every thread alive.
#pragma once

#include <cstddef>

struct NativeThread;

// Starts entry(argument) on a new thread whose stack reserves stackBytes; null when the system
// refuses a thread (no memory for its stack, a process limit).
NativeThread* StartNativeThread(void (*entry)(void*), void* argument, std::size_t stackBytes) noexcept;
// Waits for the thread to end and frees what it held.
void JoinNativeThread(NativeThread* thread) noexcept;
// The stack the calling thread reserves, as the system reports it; 0 where it does not tell.
std::size_t CurrentThreadStackBytes() noexcept;
