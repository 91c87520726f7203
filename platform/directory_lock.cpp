// What both platforms' locks share; Acquire and Release are each platform's own.
#include "platform/directory_lock.h"

#include <utility>

DirectoryLock::~DirectoryLock() { Release(); }

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
  }
  return *this;
}
