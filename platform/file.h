// An open file of the operating system, closed when the object goes. Every failure raises
// EInOutError with a message that names the file and the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // An existing regular file, for reading only. A directory, a pipe or a device is refused, and
  // so is a file that holds data although its size reads as 0.
  static File OpenRead(const std::string& path);
  // A file for writing, created or emptied.
  static File Create(const std::string& path);
  // A new temporary file for writing in a directory others may share: an existing entry of that
  // name is removed first, and the file is then created exclusively with owner-only access (on
  // POSIX mode 0600, without following a symbolic link).
  static File CreateFresh(const std::string& path);

  // The lock file of a directory: opened, or created with owner-only access, for reading and
  // writing, without following a symbolic link.
  static File OpenLockFile(const std::string& path);

  bool IsOpen() const noexcept { return handle_ != kClosed; }
  const std::string& Name() const noexcept { return name_; }
  // The system's handle, for the platform layer's own calls on the file.
  std::intptr_t NativeHandle() const noexcept { return handle_; }

  // Reads until n bytes are read or the file ends; returns the bytes read.
  std::size_t Read(void* buffer, std::size_t n);
  // Writes all n bytes.
  void Write(const void* buffer, std::size_t n);
  // Positioned forms: they leave the file position alone, so several threads may read or write
  // one file at once at offsets of their own.
  std::size_t ReadAt(void* buffer, std::size_t n, std::int64_t offset);
  void WriteAt(const void* buffer, std::size_t n, std::int64_t offset);
  // Moves to an absolute offset; returns it.
  std::int64_t Seek(std::int64_t offset);
  std::int64_t Size();
  // Closes the file; a failure (for example a delayed write error) raises.
  void Close();

 private:
  // The system's handle: a descriptor on POSIX, a HANDLE on Windows, whose invalid value is -1 too.
  using Handle = std::intptr_t;
  static constexpr Handle kClosed = -1;

  File(Handle handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void CloseQuietly() noexcept;

  Handle handle_ = kClosed;
  std::string name_;
};
