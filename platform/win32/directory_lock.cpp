/*
 * Takes an exclusive lock on one byte of a lock file, trying again every 100 ms while another
 * holder has it.
 */
#include "platform/directory_lock.h"

#include <windows.h>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/win32/system_error.h"

namespace {

[[noreturn]] void Fail(const std::string& path, DWORD error) {
  RaiseInOutError("Cannot lock file \"" + path + "\": " + SystemErrorText(error));
}

bool Lock(HANDLE handle, DWORD flags) {
  // Zeroed, so every run locks the byte at offset 0, which may lie past the end of an empty file.
  OVERLAPPED at{};
  return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, 1, 0, &at) != 0;
}

}  // namespace

DirectoryLock DirectoryLock::Acquire(const std::string& path, const std::function<void()>& onWait) {
  File file = File::OpenLockFile(path);
  HANDLE handle = reinterpret_cast<HANDLE>(file.NativeHandle());
  if (Lock(handle, LOCKFILE_FAIL_IMMEDIATELY)) return DirectoryLock(std::move(file), path);
  const DWORD error = ::GetLastError();
  // Both codes are taken to mean that the lock is held elsewhere; others raise before onWait runs.
  if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) Fail(path, error);
  onWait();
  // The wait is in steps, so that an interrupt is noticed while another run holds the lock.
  for (;;) {
    CheckInterrupt();
    if (Lock(handle, LOCKFILE_FAIL_IMMEDIATELY)) return DirectoryLock(std::move(file), path);
    ::Sleep(100);
  }
}

bool DirectoryLock::Release(std::string*) noexcept {
  // The lock goes with the handle, so no unlock call is made.
  file_ = File();
  return true;
}
