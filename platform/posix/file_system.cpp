#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/errors.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/posix/retry.h"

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

EntryType EntryTypeOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return EntryType::None;
  if (S_ISREG(info.st_mode)) return EntryType::RegularFile;
  if (S_ISDIR(info.st_mode)) return EntryType::Directory;
  if (S_ISLNK(info.st_mode)) return EntryType::SymbolicLink;
  if (S_ISFIFO(info.st_mode)) return EntryType::Fifo;
  if (S_ISSOCK(info.st_mode)) return EntryType::Socket;
  return EntryType::Device;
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

namespace {

// The rename that never replaces: 0, or the system's error number.
int RenameNoReplaceError(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) == 0) {
    return 0;
  }
  if (errno != ENOSYS && errno != EINVAL && errno != ENOTSUP) return errno;
#endif
  // Without renameat2 (or on a file system that lacks it): a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* reason) {
  if (int injected = InjectedFault(FaultPoint::Rename)) return Fails(injected, reason);
  if (int error = RenameNoReplaceError(from, to)) return Fails(error, reason);
  return true;
}

std::span<const FileCopy> FileCopyWays() {
  static constexpr FileCopy kWays[] = {&CopyFileBlocks};
  return kWays;
}

std::string SystemTempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  return AddPathDelimiter(path);
}

std::string RemoveCommand(const std::string& path) {
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return "rm -- " + quoted + "'";
}

// ---- Placing a result next to the file it replaces

namespace {

[[noreturn]] void FailOn(const char* what, const std::string& name, int error) {
  RaiseInOutError(std::string(what) + " \"" + name + "\": " + std::strerror(error));
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

const bool FileNamesIgnoreCase = false;

std::string FinalPath(const std::string& path) {
  std::string current = path;
  // Linux gives up after 40 links too (ELOOP); the open of what is left then reports it.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n <= 0) return current;
    target.resize(static_cast<std::size_t>(n));
    current = target.front() == '/' ? target : ExtractFileDir(current) + target;
  }
  return current;
}

namespace {

// The name of a sibling file but for its last six characters.
std::string SiblingStem(const std::string& target, const std::string& tag) {
  const std::string marks = "." + tag + "-XXXXXX";
  // NAME_MAX is 255 on the usual file systems; the leading dot and the marks take their part.
  const std::size_t room = marks.size() + 1 < 255 ? 255 - marks.size() - 1 : 0;
  return ExtractFileDir(target) + "." + ExtractFileName(target).substr(0, room) + "." + tag + "-";
}

// Six characters as mkostemp picks them, for a name that is given to a file rather than created
// with it. A name that is taken costs another try.
std::string SiblingMarks() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()) << 32);
  std::string marks(6, ' ');
  for (char& c : marks) c = kLetters[random() % (sizeof kLetters - 1)];
  return marks;
}

constexpr int kSiblingTries = 100;

}  // namespace

namespace {

// Claims a sibling file for as long as the descriptor is open. False where the file system has no
// such locks, or another process holds the claim.
bool Claim(int fd) { return RetryInterrupted([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0; }

// Whether the open file still bears the name path.
bool BearsTheName(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Whether name is one of the pattern, whose stem (the directory left out) is given.
bool IsSiblingName(const std::string& name, const std::string& stem) {
  if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) return false;
  for (std::size_t i = stem.size(); i < name.size(); ++i) {
    if (std::isalnum(static_cast<unsigned char>(name[i])) == 0) return false;
  }
  return true;
}

}  // namespace

std::string CreateSiblingFile(const std::string& target, const std::string& tag, File& claim) {
  if (int injected = InjectedFault(FaultPoint::Create)) FailOn("Cannot create file", target, injected);
  for (int attempt = 0; attempt < kSiblingTries; ++attempt) {
    std::string path = SiblingStem(target, tag) + "XXXXXX";
    // mkostemp creates the file with O_EXCL and mode 0600.
    const int handle = ::mkostemp(path.data(), O_CLOEXEC);
    if (handle < 0) FailOn("Cannot create file", target, errno);
    File created(handle, path);
    // The name shows before the claim: a run that removed it meanwhile, taking it for one whose
    // run died, holds the claim or has removed the name, and the file is made anew. A file system
    // without locks takes the file unclaimed; no run removes it then.
    if (Claim(handle)) {
      if (BearsTheName(handle, path)) {
        claim = std::move(created);
        return path;
      }
      continue;
    }
    if (errno == EWOULDBLOCK) continue;
    claim = std::move(created);
    return path;
  }
  FailOn("Cannot create file", target, EEXIST);
}

std::string NameSiblingFile(const File& file, const std::string& target, const std::string& tag) {
  if (int injected = InjectedFault(FaultPoint::Create)) FailOn("Cannot create file", target, injected);
  const int handle = static_cast<int>(file.NativeHandle());
  // Claimed before it has a name, so that no run ever sees it unclaimed while this one lives.
  Claim(handle);
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  const std::string stem = SiblingStem(target, tag);
  for (int attempt = 0; attempt < kSiblingTries; ++attempt) {
    const std::string path = stem + SiblingMarks();
    // The link through /proc is open to any owner of the descriptor; the direct one asks for a
    // privilege, and serves where /proc went away since the file was made.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return path;
#ifdef AT_EMPTY_PATH
    if (errno == ENOENT && ::linkat(handle, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return path;
#endif
    if (errno != EEXIST) FailOn("Cannot create file", target, errno);
  }
  FailOn("Cannot create file", target, EEXIST);
}

std::vector<std::string> RemoveUnclaimedSiblings(const std::string& target, const std::string& tag) {
  std::vector<std::string> stay;
  const std::string stem = SiblingStem(target, tag);
  const std::string directory = ExtractFileDir(stem);
  const std::string prefix = ExtractFileName(stem);
  DIR* entries = ::opendir(directory.empty() ? "." : directory.c_str());
  if (entries == nullptr) return stay;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (!IsSiblingName(name, prefix)) continue;
    const std::string path = directory + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) stay.push_back(path);
      continue;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      stay.push_back(path);
    } else if (Claim(fd)) {
      // Nobody claims it: its run is gone. Under the claim no live run can take it meanwhile.
      if (BearsTheName(fd, path) && ::unlink(path.c_str()) != 0 && errno != ENOENT) stay.push_back(path);
    } else if (errno != EWOULDBLOCK) {
      stay.push_back(path);
    }
    ::close(fd);
  }
  ::closedir(entries);
  std::sort(stay.begin(), stay.end());
  return stay;
}

RenameResult RenameReplacing(const std::string& from, const std::string& to, std::string* reason) {
  int error = InjectedFault(FaultPoint::Rename);
  if (error == 0) {
    if (::rename(from.c_str(), to.c_str()) == 0) return RenameResult::Done;
    error = errno;
  }
  Fails(error, reason);
  return error == EXDEV ? RenameResult::CrossDevice : RenameResult::Failed;
}

ReplacedAccess AccessOfReplaced(const std::string& target) {
  ReplacedAccess access;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    access.replaces = true;
    access.mode = info.st_mode & 07777;
    access.owner = info.st_uid;
    access.group = info.st_gid;
  } else {
    // The umask can only be read by setting it; no other thread creates a file while a result is
    // being placed.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    access.mode = 0666 & ~mask;
  }
  return access;
}

bool GiveAccess(const std::string& path, const ReplacedAccess& access, AccessPart part, std::string* reason) {
  if (part != AccessPart::PermissionBits && access.replaces) {
    const auto owner = static_cast<uid_t>(access.owner);
    const auto group = static_cast<gid_t>(access.group);
    if (::chown(path.c_str(), owner, group) != 0) {
      [[maybe_unused]] const bool groupTaken = ::chown(path.c_str(), static_cast<uid_t>(-1), group) == 0;
    }
  }
  if (part != AccessPart::OwnerAndGroup && ::chmod(path.c_str(), static_cast<mode_t>(access.mode)) != 0) {
    return Fails(errno, reason);
  }
  return true;
}

WriteAccess QueryWriteAccess(const std::string& path) {
  WriteAccess access;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return access;
  access.granted = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  access.hasWriteBits = (info.st_mode & 0222) != 0;
  access.privileged = ::geteuid() == 0;
  return access;
}

bool DirWritable(const std::string& directory, std::string* reason) {
  const std::string path = directory.empty() ? "." : directory;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Fails(errno, reason);
  if (!S_ISDIR(info.st_mode)) return Fails(ENOTDIR, reason);
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return Fails(errno, reason);
  return true;
}
