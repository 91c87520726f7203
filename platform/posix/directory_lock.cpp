#include "platform/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/interrupt.h"
#include "platform/posix/retry.h"

namespace {

// A waiting run looks at the lock (and at the interrupt note) this often: short against a sort,
// long against the cost of one try.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

[[noreturn]] void Fail(const std::string& path, int error) {
  RaiseInOutError("Cannot lock file \"" + path + "\": " + std::strerror(error));
}

// Whether the open file still bears the name: its holder removes it before it lets go.
bool BearsTheName(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

bool DirectoryLock::Release(std::string* reason) noexcept {
  if (!file_.IsOpen()) return true;
  // Under the lock the name is this file's; once removed, nobody can lock it by that name again.
  // Another user's lock file in a sticky directory cannot be removed, and stays.
  const int fd = static_cast<int>(file_.NativeHandle());
  bool removed = true;
  int error = InjectedFault(FaultPoint::Remove);
  if (error == 0 && ::unlink(path_.c_str()) != 0) error = errno;
  if (error != 0) {
    struct stat held {};
    removed = ::fstat(fd, &held) != 0 || held.st_uid != ::geteuid();
    if (!removed && reason != nullptr) *reason = std::strerror(error);
  }
  file_ = File();
  return removed;
}

DirectoryLock DirectoryLock::Acquire(const std::string& path, const std::function<void()>& onWait) {
  bool waited = false;
  for (;;) {
    File file = File::OpenLockFile(path);
    const int fd = static_cast<int>(file.NativeHandle());
    // The wait is in steps rather than one blocking call, so that an interrupt is never missed,
    // however near to the start of the wait it comes.
    while (RetryInterrupted([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      if (errno != EWOULDBLOCK) Fail(path, errno);
      if (!waited) {
        onWait();
        waited = true;
      }
      CheckInterrupt();
      std::this_thread::sleep_for(kRetryInterval);
      CheckInterrupt();
    }
    if (BearsTheName(fd, path)) return DirectoryLock(std::move(file), path);
    // The run before let go after removing the name: the lock of a nameless file locks nobody out.
  }
}
