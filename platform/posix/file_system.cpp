#include "platform/file_system.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/file.h"

const char PathDelimiter = '/';

namespace {

bool Fails(int error, std::string* reason) {
  if (reason != nullptr) *reason = std::strerror(error);
  return false;
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsStandardOutput(const std::string& path) {
  if (path == StandardStreamName) return true;
  struct stat named {};
  struct stat output {};
  return !path.empty() && ::stat(path.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 &&
         named.st_dev == output.st_dev && named.st_ino == output.st_ino;
}

bool IsSpecialFile(const std::string& path) {
  if (IsStandardOutput(path)) return true;
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode);
}

bool IsSizedFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (int injected = InjectedFault(FaultPoint::Remove)) return Fails(injected, reason);
  if (::unlink(path.c_str()) != 0) return Fails(errno, reason);
  return true;
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* reason) {
  if (int injected = InjectedFault(FaultPoint::Rename)) return Fails(injected, reason);
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) == 0) {
    return true;
  }
  if (errno != ENOSYS && errno != EINVAL && errno != ENOTSUP) return Fails(errno, reason);
#endif
  // Without renameat2 (or on a file system that lacks it): a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return Fails(errno, reason);
  if (::unlink(from.c_str()) != 0) {
    int error = errno;
    ::unlink(to.c_str());
    return Fails(error, reason);
  }
  return true;
}

bool SystemCopyFile(const std::string& from, const std::string& to) {
  try {
    File source = File::OpenRead(from);
    File target = File::Create(to);
    static constexpr std::size_t kBlock = 1 << 20;
    std::string buffer(kBlock, '\0');
    for (;;) {
      std::size_t got = source.Read(buffer.data(), kBlock);
      if (got == 0) break;
      target.Write(buffer.data(), got);
    }
    target.Close();
    source.Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string SystemTempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  return AddPathDelimiter(path);
}
