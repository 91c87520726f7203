#include "platform/errors.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

Exception::Exception(std::string message, std::uintptr_t address)
    : message_(std::move(message)), address_(address) {}

// noinline keeps the return address that of the real raise site.
[[noreturn]] __attribute__((noinline)) void RaiseError(const std::string& message) {
  throw EAbort(message, ImageRelativeAddress(__builtin_return_address(0)));
}

[[noreturn]] __attribute__((noinline)) void RaiseInOutError(const std::string& message) {
  throw EInOutError(message, ImageRelativeAddress(__builtin_return_address(0)));
}

[[noreturn]] __attribute__((noinline)) void RaiseBrokenPipe(const std::string& message) {
  throw EBrokenPipe(message, ImageRelativeAddress(__builtin_return_address(0)));
}

void ProgramError(const std::string& what) noexcept {
  std::fprintf(stderr, "mirdax: program error: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}
