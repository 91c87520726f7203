// File-system services: existence tests, delete, rename, copy, the temporary directory and paths.
#pragma once

#include <string>

// The separator between a directory and a name.
extern const char PathDelimiter;
// The file name that stands for standard input where a file is read and for standard output where
// one is written. A file of that name is reached through a path, such as ./-.
inline constexpr const char* StandardStreamName = "-";

// True when the path names something that exists and is not a directory.
bool FileExists(const std::string& path);
// True when the path names an existing directory; false for an empty path.
bool DirExists(const std::string& path);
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
// Copies a file, replacing the target.
bool SystemCopyFile(const std::string& from, const std::string& to);

// The system's directory for temporary files, ending in PathDelimiter; empty when none is known.
std::string SystemTempDirectory();

// A path with one separator appended, unless it is empty or ends in one already.
std::string AddPathDelimiter(const std::string& path);
// A path without its one trailing separator, if it has one.
std::string RemovePathDelimiter(const std::string& path);
