#include "platform/file_system.h"

#include <windows.h>

#include <cstring>

#include "platform/fault_injection.h"
#include "platform/win32/system_error.h"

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
  DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A directory exists when a search for everything in it finds an entry that is neither hidden nor
// a system entry; "." and ".." count, so only a drive's root can exist and yet fail the test.
bool DirExists(const std::string& path) {
  if (path.empty()) return false;
  WIN32_FIND_DATAA entry;
  HANDLE search = ::FindFirstFileA((RemovePathDelimiter(path) + "\\*.*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    found = (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
  } while (!found && ::FindNextFileA(search, &entry));
  ::FindClose(search);
  return found;
}

// Devices are reached through names like NUL and CON that the file functions handle themselves.
bool IsSpecialFile(const std::string&) { return false; }

bool RemoveFile(const std::string& path, std::string* reason) {
  if (int injected = InjectedFault(FaultPoint::Remove)) return FailsInjected(injected, reason);
  return ::DeleteFileA(path.c_str()) || FailsSystem(reason);
}

// MoveFileA never replaces an existing file.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string* reason) {
  if (int injected = InjectedFault(FaultPoint::Rename)) return FailsInjected(injected, reason);
  return ::MoveFileA(from.c_str(), to.c_str()) || FailsSystem(reason);
}

// The copy opens the source and creates the target, so the seam can fail it at either point.
bool SystemCopyFile(const std::string& from, const std::string& to) {
  if (InjectedFault(FaultPoint::Open) != 0 || InjectedFault(FaultPoint::Create) != 0) return false;
  return ::CopyFileA(from.c_str(), to.c_str(), FALSE);
}

std::string SystemTempDirectory() {
  char path[MAX_PATH + 1];
  DWORD n = ::GetTempPathA(sizeof path, path);
  // A result as large as the buffer is the size the path would need.
  if (n == 0 || n >= sizeof path) return "";
  return std::string(path, n);
}

std::string RemoveCommand(const std::string& path) { return "del \"" + path + "\""; }
