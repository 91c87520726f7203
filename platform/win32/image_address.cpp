/*
 * Turns an address into its offset from the program's load base, wherever that lies.
 */
#include <windows.h>

#include "platform/errors.h"

std::uintptr_t ImageRelativeAddress(const void* address) {
  if (address == nullptr) return 0;
  static const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleA(nullptr));
  return reinterpret_cast<std::uintptr_t>(address) - base;
}
