#include "platform/file.h"

#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

[[noreturn]] void Fail(const char* what, const std::string& name, const std::string& reason, bool stream) {
  const std::string message = std::string(what) + " \"" + name + "\": " + reason;
  if (stream) RaiseStreamError(message);
  RaiseInOutError(message);
}

[[noreturn]] void FailSystem(const char* what, const std::string& name, DWORD error, bool stream = false) {
  Fail(what, name, SystemErrorText(error), stream);
}

// The test seam speaks in errno values.
[[noreturn]] void FailInjected(const char* what, const std::string& name, int error, bool stream = false) {
  Fail(what, name, std::strerror(error), stream);
}

// Every file is shared for reading and writing, so that other programs may look at an input or
// an output while a sort runs.
std::intptr_t OpenOrFail(const char* what, const std::string& path, DWORD access, DWORD disposition,
                         FaultPoint point, SECURITY_ATTRIBUTES* security = nullptr, bool stream = false) {
  if (int injected = InjectedFault(point)) FailInjected(what, path, injected, stream);
  HANDLE handle = ::CreateFileW(Widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, security,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) FailSystem(what, path, ::GetLastError(), stream);
  return reinterpret_cast<std::intptr_t>(handle);
}

// A handle of its own on one of the process's standard streams, which closing leaves open.
std::intptr_t DuplicateOrFail(const char* what, const std::string& name, DWORD stream) {
  HANDLE own = ::GetStdHandle(stream);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) FailSystem(what, name, ERROR_INVALID_HANDLE, true);
  HANDLE process = ::GetCurrentProcess();
  HANDLE handle = nullptr;
  if (!::DuplicateHandle(process, own, process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    FailSystem(what, name, ::GetLastError(), true);
  }
  return reinterpret_cast<std::intptr_t>(handle);
}

[[noreturn]] void FailBrokenPipe(const std::string& name, DWORD error) {
  RaiseBrokenPipe("Cannot write file \"" + name + "\": " + SystemErrorText(error));
}

}  // namespace

// A directory cannot be opened this way: CreateFileW refuses it without backup semantics.
File File::OpenRead(const std::string& path) {
  File file(OpenOrFail("Cannot open file", path, GENERIC_READ, OPEN_EXISTING, FaultPoint::Open), path);
  // Records are read up to the size taken at the open, so the size must be true: a pipe or a
  // console would give no record at all.
  if (::GetFileType(AsHandle(file.handle_)) != FILE_TYPE_DISK) {
    RaiseInOutError("Cannot open file \"" + path + "\": not a regular file");
  }
  return file;
}

File File::OpenStream(const std::string& path) {
  return File(OpenOrFail("Cannot open file", path, GENERIC_READ, OPEN_EXISTING, FaultPoint::Open, nullptr, true), path,
              true);
}

File File::Create(const std::string& path) {
  if (IsStandardOutput(path)) {
    if (int injected = InjectedFault(FaultPoint::Create)) FailInjected("Cannot create file", path, injected, true);
    return StandardOutput(path);
  }
  File file(OpenOrFail("Cannot create file", path, GENERIC_WRITE, CREATE_ALWAYS, FaultPoint::Create), path);
  // A pipe or a device (NUL, CON) is written as a stream.
  file.stream_ = ::GetFileType(AsHandle(file.handle_)) != FILE_TYPE_DISK;
  return file;
}

File File::StandardInput(const std::string& name) {
  return File(DuplicateOrFail("Cannot open file", name, STD_INPUT_HANDLE), name, true);
}

File File::StandardOutput(const std::string& name) {
  // Records on the console share its rows with the program's own lines.
  ConsoleBeforeStandardOutput();
  return File(DuplicateOrFail("Cannot create file", name, STD_OUTPUT_HANDLE), name, true);
}

// The access rights of a new file come from its directory; there is no mode to narrow them to.
File File::CreateFresh(const std::string& path, FileAccess) {
  if (!::DeleteFileW(Widen(path).c_str())) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) FailSystem("Cannot create file", path, error);
  }
  return File(OpenOrFail("Cannot create file", path, GENERIC_WRITE, CREATE_NEW, FaultPoint::Create), path);
}

// Windows has no file without a name: the caller makes a named one.
File File::Duplicate() const {
  HANDLE process = ::GetCurrentProcess();
  HANDLE handle = nullptr;
  if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(handle_), process, &handle, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    FailSystem("Cannot open file", name_, ::GetLastError(), stream_);
  }
  return File(reinterpret_cast<std::intptr_t>(handle), name_, stream_);
}

File File::CreateUnnamed(const std::string&) { return File(); }

namespace {

// An OVERLAPPED offset on a handle opened for synchronous I/O makes ReadFile and WriteFile
// positioned: each call names its own offset, so threads sharing the handle do not meet. A
// negative offset means the file's own position.
OVERLAPPED* At(OVERLAPPED& at, std::int64_t offset, std::size_t done) {
  if (offset < 0) return nullptr;
  const auto where = static_cast<std::uint64_t>(offset) + done;
  at = OVERLAPPED{};
  at.Offset = static_cast<DWORD>(where & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(where >> 32);
  return &at;
}

// The one loop of a transfer in blocks of what one call takes, each at its place:
// call(done, block, &moved, at) is ReadFile or WriteFile on the rest. An interrupt's handler that
// broke off a wait for a pipe is met here. failed(error) raises, or says that the transfer ends
// there (true); so does a call that moves nothing (nothingMoved() raises, or returns).
template <typename Call, typename Failed, typename NothingMoved>
std::size_t Transfer(std::size_t n, std::int64_t offset, Call call, Failed failed, NothingMoved nothingMoved) {
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED at;
    DWORD moved = 0;
    if (!call(done, static_cast<DWORD>(std::min(n - done, kMaxTransfer)), &moved, At(at, offset, done))) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_OPERATION_ABORTED) {
        CheckInterrupt();
        continue;
      }
      if (failed(error)) break;
    }
    if (moved == 0) {
      nothingMoved();
      break;
    }
    done += moved;
  }
  return done;
}

std::size_t ReadFully(HANDLE handle, char* out, std::size_t n, std::int64_t offset, const std::string& name,
                      bool stream) {
  if (int injected = InjectedFault(FaultPoint::Read)) FailInjected("Cannot read file", name, injected, stream);
  return Transfer(
      n, offset,
      [&](std::size_t done, DWORD block, DWORD* got, OVERLAPPED* at) {
        return ::ReadFile(handle, out + done, block, got, at) != 0;
      },
      [&](DWORD error) -> bool {
        // The end of a file read at an offset, and of a pipe whose writer has closed it.
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return true;
        FailSystem("Cannot read file", name, error, stream);
      },
      [] {});
}

void WriteFully(HANDLE handle, const char* in, std::size_t n, std::int64_t offset, const std::string& name,
                bool stream) {
  if (int injected = InjectedFault(FaultPoint::Write)) FailInjected("Cannot write file", name, injected, stream);
  Transfer(
      n, offset,
      [&](std::size_t done, DWORD block, DWORD* put, OVERLAPPED* at) {
        return ::WriteFile(handle, in + done, block, put, at) != 0;
      },
      [&](DWORD error) -> bool {
        // The reader of a pipe has gone.
        if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) FailBrokenPipe(name, error);
        FailSystem("Cannot write file", name, error, stream);
      },
      [&] { FailSystem("Cannot write file", name, ERROR_DISK_FULL, stream); });
}

}  // namespace

File File::OpenLockFile(const std::string& path) {
  // The lock file stays (a file another run holds open cannot be removed for good), so it is made
  // open to every user of the directory: its owner has every right, everyone else may read and
  // write it, which is all a lock needs. It holds no data.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;OW)(A;;FRFW;;;WD)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    security.lpSecurityDescriptor = descriptor;
  }
  try {
    File file(OpenOrFail("Cannot create file", path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FaultPoint::Create,
                         descriptor != nullptr ? &security : nullptr),
              path);
    ::LocalFree(descriptor);
    return file;
  } catch (...) {
    ::LocalFree(descriptor);
    throw;
  }
}

// Nothing is reserved here: no measurement on Windows has shown that setting the allocation first
// makes the writes faster, so the file grows as the system grows it.
void File::Reserve(std::int64_t bytes) {
  if (int injected = InjectedFault(FaultPoint::Reserve)) FailInjected("Cannot write file", name_, injected, stream_);
  (void)bytes;
}

bool File::IsRegular() { return ::GetFileType(AsHandle(handle_)) == FILE_TYPE_DISK; }

// The buffer of a Windows pipe is set by whoever creates it.
void File::WidenPipe(std::size_t) noexcept {}

std::size_t File::Read(void* buffer, std::size_t n) {
  return ReadFully(AsHandle(handle_), static_cast<char*>(buffer), n, -1, name_, stream_);
}

void File::Write(const void* buffer, std::size_t n) {
  WriteFully(AsHandle(handle_), static_cast<const char*>(buffer), n, -1, name_, stream_);
}

std::size_t File::ReadAt(void* buffer, std::size_t n, std::int64_t offset) {
  return ReadFully(AsHandle(handle_), static_cast<char*>(buffer), n, offset, name_, stream_);
}

void File::WriteAt(const void* buffer, std::size_t n, std::int64_t offset) {
  WriteFully(AsHandle(handle_), static_cast<const char*>(buffer), n, offset, name_, stream_);
}

std::int64_t File::Size() {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(AsHandle(handle_), &size)) FailSystem("Cannot query the size of file", name_, ::GetLastError(), stream_);
  return size.QuadPart;
}

void File::Close() {
  if (handle_ == kClosed) return;
  HANDLE handle = AsHandle(std::exchange(handle_, kClosed));
  int injected = InjectedFault(FaultPoint::Close);
  if (!::CloseHandle(handle)) FailSystem("Cannot close file", name_, ::GetLastError(), stream_);
  if (injected) FailInjected("Cannot close file", name_, injected, stream_);
}

void File::CloseQuietly() noexcept {
  if (handle_ != kClosed) ::CloseHandle(AsHandle(std::exchange(handle_, kClosed)));
}
