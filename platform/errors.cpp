#include "platform/errors.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// Atomic: a writer on a thread of its own may be the one that meets the fault.
std::atomic<ProgramErrorReport> programErrorReport{nullptr};

}  // namespace

Exception::Exception(std::string message, std::uintptr_t address)
    : message_(std::move(message)), address_(address) {}

// noinline keeps the return address that of the real raise site.
[[noreturn]] __attribute__((noinline)) void RaiseError(const std::string& message) {
  throw EAbort(message, ImageRelativeAddress(__builtin_return_address(0)));
}

[[noreturn]] __attribute__((noinline)) void RaiseInOutError(const std::string& message) {
  throw EInOutError(message, ImageRelativeAddress(__builtin_return_address(0)));
}

[[noreturn]] __attribute__((noinline)) void RaiseStreamError(const std::string& message) {
  throw EStreamError(message, ImageRelativeAddress(__builtin_return_address(0)));
}

[[noreturn]] __attribute__((noinline)) void RaiseBrokenPipe(const std::string& message) {
  throw EBrokenPipe(message, ImageRelativeAddress(__builtin_return_address(0)));
}

void SetProgramErrorReport(ProgramErrorReport report) noexcept { programErrorReport.store(report); }

void ProgramError(const std::string& what) noexcept {
  if (const ProgramErrorReport report = programErrorReport.load()) {
    report(what);
  } else {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
  }
  std::abort();
}
