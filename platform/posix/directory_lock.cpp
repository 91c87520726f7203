#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/interrupt.h"

namespace {

[[noreturn]] void Fail(const std::string& path, int error) {
  RaiseInOutError("Cannot lock file \"" + path + "\": " + std::strerror(error));
}

}  // namespace

DirectoryLock DirectoryLock::Acquire(const std::string& path, const std::function<void()>& onWait) {
  File file = File::OpenLockFile(path);
  const int fd = static_cast<int>(file.NativeHandle());
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return DirectoryLock(std::move(file));
  if (errno != EWOULDBLOCK) Fail(path, errno);
  onWait();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) Fail(path, errno);
    CheckInterrupt();
  }
  return DirectoryLock(std::move(file));
}
