/*
 * Turns an address into its offset from the base of the loaded image holding it, or returns it
 * unchanged if dladdr finds none.
 */
#include <dlfcn.h>

#include "platform/errors.h"

std::uintptr_t ImageRelativeAddress(const void* address) {
  Dl_info info{};
  if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return reinterpret_cast<std::uintptr_t>(address);
}
