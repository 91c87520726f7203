#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/posix/retry.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& name, int error, bool stream = false) {
  const std::string message = std::string(what) + " \"" + name + "\": " + std::strerror(error);
  if (stream) RaiseStreamError(message);
  RaiseInOutError(message);
}

// Files the user asked for get 0666 less the umask; the program's own temporary files, which
// hold copies of the input, are the owner's only.
constexpr mode_t kUserFileMode = 0666;
constexpr mode_t kPrivateFileMode = 0600;

int OpenOrFail(const char* what, const std::string& path, int flags, FaultPoint point,
               mode_t mode = kUserFileMode, bool stream = false) {
  if (int injected = InjectedFault(point)) Fail(what, path, injected, stream);
  // The open of a FIFO waits for its other end; an interrupt meanwhile ends the wait.
  const int handle = RetryInterrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (handle < 0) Fail(what, path, errno, stream);
  return handle;
}

// Whether path names something other than a regular file: a FIFO or a device, also through a
// link. Such a file is written as a stream.
bool NamesStream(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// File keeps the descriptor in a handle wide enough for every platform.
int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

File File::OpenRead(const std::string& path) {
  // Without a writer, a FIFO would hold up the open itself until one came.
  File file(OpenOrFail("Cannot open file", path, O_RDONLY | O_NONBLOCK, FaultPoint::Open), path);
  struct stat info {};
  if (::fstat(file.handle_, &info) != 0) Fail("Cannot open file", path, errno);
  if (S_ISDIR(info.st_mode)) Fail("Cannot open file", path, EISDIR);
  // Records are read up to the size taken at the open, so the size must be true: a pipe or a
  // device, or a /proc file that holds data but reads as 0 bytes, would give no record at all.
  if (!S_ISREG(info.st_mode)) RaiseInOutError("Cannot open file \"" + path + "\": not a regular file");
  char probe;
  if (info.st_size == 0 && ::pread(file.handle_, &probe, 1, 0) == 1) {
    RaiseInOutError("Cannot open file \"" + path + "\": its size is not known");
  }
  if (::fcntl(file.handle_, F_SETFL, ::fcntl(file.handle_, F_GETFL) & ~O_NONBLOCK) != 0) {
    Fail("Cannot open file", path, errno);
  }
  return file;
}

File File::OpenStream(const std::string& path) {
  return File(OpenOrFail("Cannot open file", path, O_RDONLY, FaultPoint::Open, kUserFileMode, true), path, true);
}

File File::Create(const std::string& path) {
  // Written through descriptor 1 itself, so that output appended to by the shell (>>) or a socket
  // gets the records where it stands, rather than a reopened and emptied file.
  if (IsStandardOutput(path)) {
    if (int injected = InjectedFault(FaultPoint::Create)) Fail("Cannot create file", path, injected, true);
    return StandardOutput(path);
  }
  const bool stream = NamesStream(path);
  return File(
      OpenOrFail("Cannot create file", path, O_WRONLY | O_CREAT | O_TRUNC, FaultPoint::Create, kUserFileMode, stream),
      path, stream);
}

File File::CreateFresh(const std::string& path, FileAccess access) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("Cannot create file", path, errno);
  const mode_t mode = access == FileAccess::OwnerOnly ? kPrivateFileMode : kUserFileMode;
  return File(
      OpenOrFail("Cannot create file", path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, FaultPoint::Create, mode),
      path);
}

File File::CreateUnnamed(const std::string& target) {
  if (int injected = InjectedFault(FaultPoint::Create)) Fail("Cannot create file", target, injected);
#ifdef O_TMPFILE
  const std::string directory = ExtractFileDir(target).empty() ? "." : ExtractFileDir(target);
  const int handle = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode);
  if (handle < 0) {
    // A file system without unnamed files, or a kernel that takes the flag for a plain directory
    // open: the caller makes a named file instead.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return File();
    Fail("Cannot create file", target, errno);
  }
  File file(handle, target);
  // The name is given through /proc at the end; without it, the file would be complete and could
  // take no name.
  struct stat own {};
  struct stat seen {};
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  if (::fstat(handle, &own) != 0 || ::stat(self.c_str(), &seen) != 0 || own.st_dev != seen.st_dev ||
      own.st_ino != seen.st_ino) {
    return File();
  }
  return file;
#else
  return File();
#endif
}

namespace {

int DuplicateOrFail(const char* what, const std::string& name, int descriptor, bool stream = true) {
  int handle = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (handle < 0) Fail(what, name, errno, stream);
  return handle;
}

// A stream open only the other way (a closed one is held so, see PrepareProcess) is refused at
// the start, as its first read or write would be: a stream that gets no byte must fail too.
void RefuseAccess(const char* what, const std::string& name, int descriptor, int refused) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == refused) Fail(what, name, EBADF, true);
}

}  // namespace

File File::Duplicate() const {
  return File(DuplicateOrFail("Cannot open file", name_, Descriptor(handle_), stream_), name_, stream_);
}

File File::StandardInput(const std::string& name) {
  RefuseAccess("Cannot read file", name, STDIN_FILENO, O_WRONLY);
  return File(DuplicateOrFail("Cannot open file", name, STDIN_FILENO), name, true);
}

File File::StandardOutput(const std::string& name) {
  // Records on the terminal share its rows with the console's lines.
  ConsoleBeforeStandardOutput();
  RefuseAccess("Cannot write file", name, STDOUT_FILENO, O_RDONLY);
  return File(DuplicateOrFail("Cannot create file", name, STDOUT_FILENO), name, true);
}

File File::OpenLockFile(const std::string& path) {
  // The lock file holds no data: every user of the directory may open it. A lock needs no write
  // access, so another user's lock file is opened for reading.
  constexpr mode_t kLockFileMode = 0644;
  if (int injected = InjectedFault(FaultPoint::Create)) Fail("Cannot create file", path, injected);
  int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
  if (handle < 0 && (errno == EACCES || errno == EPERM)) {
    const int refused = errno;
    handle = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) Fail("Cannot create file", path, refused);
  }
  if (handle < 0) Fail("Cannot create file", path, errno);
  File file(handle, path);
  // A umask must not make the lock file the owner's alone: others could not take the lock.
  struct stat info {};
  if (::fstat(handle, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) != kLockFileMode) {
    ::fchmod(handle, kLockFileMode);
  }
  return file;
}

namespace {

// Reads until n bytes are in or the file ends: a system read may deliver less than asked for.
// readSome(at, count, done) is one system call for the bytes from done on.
template <class ReadSome>
std::size_t ReadFully(char* out, std::size_t n, const std::string& name, bool stream, ReadSome readSome) {
  if (int injected = InjectedFault(FaultPoint::Read)) Fail("Cannot read file", name, injected, stream);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = RetryInterrupted([&] { return readSome(out + done, n - done, done); });
    if (got < 0) {
      Fail("Cannot read file", name, errno, stream);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

template <class WriteSome>
void WriteFully(const char* in, std::size_t n, const std::string& name, bool stream, WriteSome writeSome) {
  if (int injected = InjectedFault(FaultPoint::Write)) Fail("Cannot write file", name, injected, stream);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = RetryInterrupted([&] { return writeSome(in + done, n - done, done); });
    if (put < 0) {
      if (errno == EPIPE) RaiseBrokenPipe("Cannot write file \"" + name + "\": " + std::strerror(errno));
      Fail("Cannot write file", name, errno, stream);
    }
    if (put == 0) Fail("Cannot write file", name, ENOSPC, stream);
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace

std::size_t File::Read(void* buffer, std::size_t n) {
  const int fd = Descriptor(handle_);
  return ReadFully(static_cast<char*>(buffer), n, name_, stream_,
                   [fd](char* at, std::size_t count, std::size_t) { return ::read(fd, at, count); });
}

void File::Write(const void* buffer, std::size_t n) {
  const int fd = Descriptor(handle_);
  WriteFully(static_cast<const char*>(buffer), n, name_, stream_,
             [fd](const char* at, std::size_t count, std::size_t) { return ::write(fd, at, count); });
}

std::size_t File::ReadAt(void* buffer, std::size_t n, std::int64_t offset) {
  const int fd = Descriptor(handle_);
  return ReadFully(static_cast<char*>(buffer), n, name_, stream_, [fd, offset](char* at, std::size_t count, std::size_t done) {
    return ::pread(fd, at, count, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
  });
}

void File::WriteAt(const void* buffer, std::size_t n, std::int64_t offset) {
  const int fd = Descriptor(handle_);
  WriteFully(static_cast<const char*>(buffer), n, name_, stream_,
             [fd, offset](const char* at, std::size_t count, std::size_t done) {
               return ::pwrite(fd, at, count, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
             });
}

void File::Reserve(std::int64_t bytes) {
  if (int injected = InjectedFault(FaultPoint::Reserve)) Fail("Cannot write file", name_, injected, stream_);
#ifdef __linux__
  // Only the system call itself: a library's fallback that writes zeros would double the writes.
  if (bytes <= 0) return;
  const int fd = Descriptor(handle_);
  if (RetryInterrupted([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)); }) == 0) {
    return;
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV || errno == ESPIPE) return;
  Fail("Cannot write file", name_, errno, stream_);
#else
  (void)bytes;
#endif
}

bool File::IsRegular() {
  struct stat info {};
  return ::fstat(Descriptor(handle_), &info) == 0 && S_ISREG(info.st_mode);
}

void File::WidenPipe(std::size_t bytes) noexcept {
#ifdef F_SETPIPE_SZ
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  // Never narrows a pipe that is wider already; a refusal (a user's limit on pipe memory) keeps
  // the pipe as it is.
  const int now = ::fcntl(Descriptor(handle_), F_GETPIPE_SZ);
  if (now >= 0 && static_cast<std::size_t>(now) < bytes) {
    ::fcntl(Descriptor(handle_), F_SETPIPE_SZ, static_cast<int>(bytes));
  }
#else
  (void)bytes;
#endif
}

std::int64_t File::Size() {
  struct stat info {};
  if (::fstat(Descriptor(handle_), &info) != 0) Fail("Cannot query the size of file", name_, errno, stream_);
  return static_cast<std::int64_t>(info.st_size);
}

void File::Close() {
  if (handle_ == kClosed) return;
  int handle = Descriptor(std::exchange(handle_, kClosed));
  int injected = InjectedFault(FaultPoint::Close);
  // The descriptor is released whatever close reports; EINTR must not be retried on Linux.
  if (::close(handle) != 0 && errno != EINTR) Fail("Cannot close file", name_, errno, stream_);
  if (injected) Fail("Cannot close file", name_, injected, stream_);
}

void File::CloseQuietly() noexcept {
  if (handle_ != kClosed) ::close(Descriptor(std::exchange(handle_, kClosed)));
}
