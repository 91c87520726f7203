// A hint that memory will be read soon, for loops that visit records in an order unrelated to
// where they lie (a sorted run being written out).
#pragma once

inline void PrefetchForRead(const void* address) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}
