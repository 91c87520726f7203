// File-system services: existence tests, delete, rename, copy, the temporary directory and paths.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

class File;

// The separator between a directory and a name.
extern const char PathDelimiter;
// The file name that stands for standard input where a file is read and for standard output where
// one is written. A file of that name is reached through a path, such as ./-.
inline constexpr const char* StandardStreamName = "-";

// True when the path names something that exists and is not a directory.
bool FileExists(const std::string& path);
// True when the path names an existing directory; false for an empty path.
bool DirExists(const std::string& path);
// What a path names itself, a symbolic link not followed.
enum class EntryType { None, RegularFile, Directory, SymbolicLink, Fifo, Device, Socket };
EntryType EntryTypeOf(const std::string& path);
// True when a file created under this path is the process's standard output: the name "-", and
// on POSIX also a path to the very file that descriptor 1 is (/dev/stdout, /proc/self/fd/1, or
// the file standard output is redirected to).
bool IsStandardOutput(const std::string& path);
// True when the path names standard output, or something that exists and is neither a regular
// file nor a directory (a device, a FIFO, a socket): such a target is written into, never deleted
// or renamed over. On Windows only standard output: its devices are reserved names rather than
// file-system entries.
bool IsSpecialFile(const std::string& path);
// True when the path names a regular file whose size is not 0, which can be read up to the size
// it shows. A pipe, a FIFO or a device has no such size, and a file of size 0 may still hold data
// (a /proc file).
bool IsSizedFile(const std::string& path);

// Each returns false on failure; the system's reason is then in *reason when it is given.
bool RemoveFile(const std::string& path, std::string* reason = nullptr);
// Renames a file, failing when the new name exists already.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string* reason = nullptr);
// A way to copy a file, replacing the target; a failure raises EInOutError with the file's name
// and the system's reason, leaving the target as far as it was written.
using FileCopy = void (*)(const std::string& from, const std::string& to);
// Copies a file block by block through the program's own reads and writes, into a file or a
// stream.
void CopyFileBlocks(const std::string& from, const std::string& to);
// The ways to copy a file, in the order to try them: the system's own copy function first where
// it has one (Windows), which may succeed where the block copy fails (a file another program
// holds open), then the block copy, which is the one way on POSIX.
std::span<const FileCopy> FileCopyWays();

// The system's directory for temporary files, ending in PathDelimiter; empty when none is known.
std::string SystemTempDirectory();

// A path with one separator appended, unless it is empty or ends in one already.
std::string AddPathDelimiter(const std::string& path);
// A path without its one trailing separator, if it has one.
std::string RemovePathDelimiter(const std::string& path);

// The command a user of this system types to delete the file, its name quoted for the shell.
std::string RemoveCommand(const std::string& path);

// ---- Placing a result next to the file it replaces

// True when both paths name one existing file or directory (the same device and file number on
// POSIX, the same volume and file index on Windows), links followed.
bool SameFile(const std::string& a, const std::string& b);
// Whether two names in one directory that differ only in letter case name one file.
extern const bool FileNamesIgnoreCase;
// Whether two names in one directory name one file as the file system compares names (byte for
// byte, or ignoring the case of a-z).
bool SameFileName(std::string_view a, std::string_view b);
// The path a chain of symbolic links ends at: for a dangling link, the name its last link points
// to. Any other path comes back unchanged.
std::string FinalPath(const std::string& path);
// The directory part of a path, ending in a separator; empty for a bare name.
std::string ExtractFileDir(const std::string& path);
// The name after the directory part.
std::string ExtractFileName(const std::string& path);

// Files beside a target under names of their own (a complete result on its way to the target's
// name): "." + the target's name + "." + tag + "-" + six random characters, the target's name cut
// short where the whole would pass 255 characters. While one exists its maker claims it (on POSIX
// an exclusive lock on the open file, which the system lets go when the process ends however it
// ends), so that a later run tells a file that a run which died left from another run's live one.

// Creates a new, empty file in the directory of target, exclusively and (on POSIX) readable and
// writable by the owner only, under such a name, and claims it through claim, which keeps it open
// for as long as the claim is to last. Returns its path; raises EInOutError naming target.
std::string CreateSiblingFile(const std::string& target, const std::string& tag, File& claim);
// Claims a file made by File::CreateUnnamed, then gives it the name CreateSiblingFile would give a
// new file next to target, never one that is taken, and returns its path; raises EInOutError
// naming target. The claim lasts while file is open.
std::string NameSiblingFile(const File& file, const std::string& target, const std::string& tag);
// Removes the files of that pattern next to target that nobody claims: their runs died before they
// could place them. Returns, in order, those that stay although nobody is known to claim them (a
// file this process may not open or remove, a system without claims), for the caller to name; a
// claimed one is another run's live work and is left alone without a word.
std::vector<std::string> RemoveUnclaimedSiblings(const std::string& target, const std::string& tag);

enum class RenameResult { Done, CrossDevice, Failed };
// Renames a file, replacing a file of the new name in one step. CrossDevice when the two names
// lie on different file systems; the system's reason is then in *reason when it is given.
RenameResult RenameReplacing(const std::string& from, const std::string& to, std::string* reason = nullptr);

// What a file that replaces another takes of it: its permission bits, and on POSIX its owner and
// group, read while the old file is still there. A file that replaces none takes the permission
// bits of a file created afresh (0666 less the umask) and keeps its owner.
struct ReplacedAccess {
  bool replaces = false;
  unsigned mode = 0;
  long long owner = -1;
  long long group = -1;
};
ReplacedAccess AccessOfReplaced(const std::string& target);
// Which part of that access a file is given now: the owner and group while it is still the owner's
// alone (a change of owner clears the set-user-ID bit, so they go first), the permission bits once
// it may be opened by others.
enum class AccessPart { OwnerAndGroup, PermissionBits, All };
// Gives path that part of access: the owner and group where the process may set them (only root
// may give a file away, while an owner may still pass it to another group of their own; what the
// system refuses stays as created), the permission bits always; false when the permission bits
// cannot be set. Nothing to do on Windows.
bool GiveAccess(const std::string& path, const ReplacedAccess& access, AccessPart part, std::string* reason = nullptr);

// What the system says about writing an existing file.
struct WriteAccess {
  bool granted = true;        // the system's access check for writing passes
  bool hasWriteBits = true;   // the permission bits (Windows: the read-only attribute) allow writing
  bool privileged = false;    // the process writes regardless of permission bits (root)
};
WriteAccess QueryWriteAccess(const std::string& path);
// True when new files may be created in the directory (empty: the current one); the system's
// reason in *reason otherwise.
bool DirWritable(const std::string& directory, std::string* reason = nullptr);
