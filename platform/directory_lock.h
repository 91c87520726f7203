// An exclusive lock on a file, held from Acquire until the object goes, and given up by the system
// when the process ends however it ends, so that a killed run never blocks anyone. The lock file
// itself stays: removing it could let a third process lock a new file of that name while a second
// one still waits on the old.
#pragma once

#include <functional>
#include <string>

#include "platform/file.h"

class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;

  // Opens or creates the lock file (owner-only access) and takes the lock. When another process
  // holds it, calls onWait once and waits; an interrupt while waiting raises EInterrupt. A lock
  // file that cannot be opened or locked raises EInOutError.
  static DirectoryLock Acquire(const std::string& path, const std::function<void()>& onWait);

 private:
  explicit DirectoryLock(File file) : file_(std::move(file)) {}
  File file_;
};
