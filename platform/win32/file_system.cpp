#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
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

// Windows has no FIFO, device or socket among a directory's entries: its devices are reserved
// names.
EntryType EntryTypeOf(const std::string& path) {
  if (path.empty()) return EntryType::None;
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryType::None;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryType::SymbolicLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Directory;
  return EntryType::RegularFile;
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

// The copy opens the source, creates the target, reads and writes, so the seam can fail it at
// each of these points. Standard output is no file the system can copy to: the block copy
// writes it.
namespace {

void SystemCopyFile(const std::string& from, const std::string& to) {
  const auto fail = [&](const std::string& reason) {
    RaiseInOutError("Cannot copy file \"" + from + "\" to \"" + to + "\": " + reason);
  };
  if (IsStandardOutput(to)) fail("not a file");
  for (FaultPoint point : {FaultPoint::Open, FaultPoint::Create, FaultPoint::Read, FaultPoint::Write}) {
    if (int injected = InjectedFault(point)) fail(std::strerror(injected));
  }
  if (!::CopyFileW(Widen(from).c_str(), Widen(to).c_str(), FALSE)) fail(SystemErrorText(::GetLastError()));
}

}  // namespace

std::span<const FileCopy> FileCopyWays() {
  static constexpr FileCopy kWays[] = {&SystemCopyFile, &CopyFileBlocks};
  return kWays;
}

std::string SystemTempDirectory() {
  wchar_t path[MAX_PATH + 1];
  const DWORD room = sizeof path / sizeof path[0];
  DWORD n = ::GetTempPathW(room, path);
  // A result as large as the buffer is the size the path would need.
  if (n == 0 || n >= room) return "";
  return Narrow(std::wstring(path, n));
}

std::string RemoveCommand(const std::string& path) { return "del \"" + path + "\""; }

// ---- Placing a result next to the file it replaces

namespace {

[[noreturn]] void FailOn(const char* what, const std::string& name, const std::string& reason) {
  RaiseInOutError(std::string(what) + " \"" + name + "\": " + reason);
}

// Directories too can be opened for their identity, with backup semantics.
bool Identify(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE handle = ::CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  return known;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return Identify(a, first) && Identify(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

const bool FileNamesIgnoreCase = true;

// Symbolic links need a privilege to make on Windows and are rare there: a path is taken as it
// stands, and a link named as the output is replaced like a file.
std::string FinalPath(const std::string& path) { return path; }

namespace {

// The name of a sibling file but for its last six characters: at most 255 characters, of which
// the leading dot, "." + tag + "-" and the six take their part.
std::string SiblingStem(const std::string& target, const std::string& tag) {
  const std::size_t marks = tag.size() + 9;
  const std::size_t room = marks < 255 ? 255 - marks : 0;
  return ExtractFileDir(target) + "." + ExtractFileName(target).substr(0, room) + "." + tag + "-";
}

// Six characters that differ from call to call; a name that is taken only costs another try.
std::string SiblingMarks() {
  static unsigned long serial = 0;
  const unsigned long mixed = ::GetCurrentProcessId() * 2654435761ul + ::GetTickCount() * 40503ul + ++serial;
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "%06lx", mixed & 0xFFFFFFul);
  return suffix;
}

}  // namespace

// Windows has no claim that a process's end lets go of and leaves the file free to be renamed: a
// sibling file is never known to be unclaimed, and every one found is named rather than removed.
std::string CreateSiblingFile(const std::string& target, const std::string& tag, File&) {
  if (int injected = InjectedFault(FaultPoint::Create)) FailOn("Cannot create file", target, std::strerror(injected));
  const std::string stem = SiblingStem(target, tag);
  // CREATE_NEW fails on a name that is taken, so a clash only costs another try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = stem + SiblingMarks();
    HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return path;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      FailOn("Cannot create file", target, SystemErrorText(error));
    }
  }
  FailOn("Cannot create file", target, SystemErrorText(ERROR_FILE_EXISTS));
}

// File::CreateUnnamed makes no file on Windows, so there is never one to name.
std::string NameSiblingFile(const File&, const std::string& target, const std::string&) {
  FailOn("Cannot create file", target, SystemErrorText(ERROR_NOT_SUPPORTED));
}

std::vector<std::string> RemoveUnclaimedSiblings(const std::string& target, const std::string& tag) {
  std::vector<std::string> stay;
  const std::string stem = SiblingStem(target, tag);
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Widen(stem + "??????").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return stay;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) stay.push_back(ExtractFileDir(stem) + Narrow(found.cFileName));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(stay.begin(), stay.end());
  return stay;
}

RenameResult RenameReplacing(const std::string& from, const std::string& to, std::string* reason) {
  if (int injected = InjectedFault(FaultPoint::Rename)) {
    FailsInjected(injected, reason);
    return injected == EXDEV ? RenameResult::CrossDevice : RenameResult::Failed;
  }
  if (::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return RenameResult::Done;
  const DWORD error = ::GetLastError();
  Fails(SystemErrorText(error), reason);
  return error == ERROR_NOT_SAME_DEVICE ? RenameResult::CrossDevice : RenameResult::Failed;
}

// A file written anew carries the usual attributes; a read-only output is refused before the sort.
ReplacedAccess AccessOfReplaced(const std::string& target) {
  ReplacedAccess access;
  access.replaces = FileExists(target);
  return access;
}

bool GiveAccess(const std::string&, const ReplacedAccess&, AccessPart, std::string*) { return true; }

WriteAccess QueryWriteAccess(const std::string& path) {
  WriteAccess access;
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    access.granted = false;
    access.hasWriteBits = false;
  }
  return access;
}

// The read-only attribute of a directory does not keep files out of it; only its existence is
// tested here, and any refusal shows when the file is created.
bool DirWritable(const std::string& directory, std::string* reason) {
  const DWORD attributes = ::GetFileAttributesW(Widen(directory.empty() ? std::string(".") : directory).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailsSystem(reason);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fails(SystemErrorText(ERROR_DIRECTORY), reason);
  return true;
}
