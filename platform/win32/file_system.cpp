#include "platform/file_system.h"

#include <windows.h>

#include <cstring>

#include "platform/fault_injection.h"
#include "platform/win32/system_error.h"
#include "platform/win32/wide.h"

const char PathDelimiter = '\\';

namespace {

bool Fails(const std::string& why, std::string* reason) {
  if (reason != nullptr) *reason = why;
  return false;
}

// The test seam speaks in errno values.
bool FailsInjected(int error, std::string* reason) { return Fails(std::strerror(error), reason); }

bool FailsSystem(std::string* reason) { return Fails(SystemErrorText(::GetLastError()), reason); }

}  // namespace

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A directory exists when a search for everything in it finds an entry that is neither hidden nor
// a system entry; "." and ".." count, so only a drive's root can exist and yet fail the test.
bool DirExists(const std::string& path) {
  if (path.empty()) return false;
  WIN32_FIND_DATAW entry;
  HANDLE search = ::FindFirstFileW(Widen(RemovePathDelimiter(path) + "\\*.*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
  } while (!found && ::FindNextFileW(search, &entry));
  ::FindClose(search);
  return found;
}

// Only the name "-": no path names the standard output handle, whatever it was redirected to.
bool IsStandardOutput(const std::string& path) { return path == StandardStreamName; }

// Devices are reached through names like NUL and CON that the file functions handle themselves.
bool IsSpecialFile(const std::string& path) { return IsStandardOutput(path); }

bool IsSizedFile(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return false;
  return (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
         (data.nFileSizeHigh != 0 || data.nFileSizeLow != 0);
}

bool RemoveFile(const std::string& path, std::string* reason) {
  if (int injected = InjectedFault(FaultPoint::Remove)) return FailsInjected(injected, reason);
  return ::DeleteFileW(Widen(path).c_str()) || FailsSystem(reason);
}

// Without MOVEFILE_REPLACE_EXISTING the move never replaces an existing file.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string* reason) {
  if (int injected = InjectedFault(FaultPoint::Rename)) return FailsInjected(injected, reason);
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), 0) || FailsSystem(reason);
}

// The copy opens the source and creates the target, so the seam can fail it at either point.
// Standard output is no file the system can copy to: the block copy writes it.
bool SystemCopyFile(const std::string& from, const std::string& to) {
  if (IsStandardOutput(to)) return false;
  if (InjectedFault(FaultPoint::Open) != 0 || InjectedFault(FaultPoint::Create) != 0) return false;
  return ::CopyFileW(Widen(from).c_str(), Widen(to).c_str(), FALSE);
}

std::string SystemTempDirectory() {
  wchar_t path[MAX_PATH + 1];
  const DWORD room = sizeof path / sizeof path[0];
  DWORD n = ::GetTempPathW(room, path);
  // A result as large as the buffer is the size the path would need.
  if (n == 0 || n >= room) return "";
  return Narrow(std::wstring(path, n));
}
