// An exclusive lock on a file, held from Acquire until the object goes, and given up by the system
// when the process ends however it ends, so that a killed run never blocks anyone.
//
// On POSIX the lock file goes with the lock: its holder removes the name while it still holds the
// lock, and a process that took the lock on a file whose name has meanwhile been removed or given
// to another file lets it go and takes the one that bears the name. A lock file another user
// owns in a directory that lets only owners remove their files stays. On Windows the lock file
// stays: a removed file that another run holds open would block new opens of the name.
#pragma once

#include <functional>
#include <string>

#include "platform/file.h"

class DirectoryLock {
 public:
  DirectoryLock() = default;
  // Lets the lock go (on POSIX removing the lock file first).
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&& other) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;

  // Opens or creates the lock file and takes the lock. When another process holds it, calls
  // onWait once and waits; an interrupt while waiting raises EInterrupt. A lock file that cannot
  // be opened or locked raises EInOutError.
  static DirectoryLock Acquire(const std::string& path, const std::function<void()>& onWait);

  // Lets the lock go now. False, with the system's reason in *reason when given, when the lock file
  // this process owns could not be removed (on POSIX): it stays, for its owner to remove. Another
  // user's lock file, which a directory may keep from being removed, and Windows's, which stays
  // by design, are no failure.
  bool Release(std::string* reason = nullptr) noexcept;

 private:
  DirectoryLock(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  File file_;
  std::string path_;
};
