// An open file of the operating system, closed when the object goes. Every failure raises
// EInOutError with a message that names the file and the system's reason; on a stream (standard
// input or output, a pipe, a FIFO, a device) an EStreamError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Who may open a file the program creates.
enum class FileAccess { Shared, OwnerOnly };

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
  // Anything that can be read from its start to its end, whatever its size claims: a pipe, a FIFO
  // (the open waits for a writer), a device, a file.
  static File OpenStream(const std::string& path);
  // A file for writing, created or emptied; the process's standard output when the path names it
  // (IsStandardOutput), which is then written into where it stands.
  static File Create(const std::string& path);
  // A new temporary file for writing in a directory others may share: an existing entry of that
  // name is removed first, and the file is then created exclusively (on POSIX without following a
  // symbolic link). The program's temporary files hold copies of the input: OwnerOnly makes them
  // readable by their owner alone on POSIX (mode 0600); on Windows the file takes the directory's
  // permissions either way.
  static File CreateFresh(const std::string& path, FileAccess access = FileAccess::OwnerOnly);
  // A new file for writing in the directory of target that has no name yet, readable and writable
  // by its owner alone, which NameSiblingFile names once it is complete: a process that dies
  // before leaves nothing in the directory. Not open where the system or the file system has no
  // such file (Windows; on Linux another file system, an old kernel, no /proc to name it through).
  // Other failures raise, naming target.
  static File CreateUnnamed(const std::string& target);
  // The process's standard input and output as files, under the given name for messages. Each is a
  // duplicate: closing it leaves the process's own stream open.
  static File StandardInput(const std::string& name);
  static File StandardOutput(const std::string& name);

  // The lock file of a directory, without following a symbolic link: opened or created for reading
  // and writing, or opened for reading where writing is refused; on POSIX readable by every user,
  // on Windows open to every user.
  static File OpenLockFile(const std::string& path);

  // A second handle on the same open file, closed on its own; the file's name goes with it.
  File Duplicate() const;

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
  std::int64_t Size();
  // Sets aside room on the disk for the file's first bytes bytes, its size left as it is, so that
  // the writes that follow need not find it block by block. Where the file system cannot, nothing
  // happens; a refusal (no room left) raises the EInOutError a write there would raise.
  void Reserve(std::int64_t bytes);
  // Whether the file is an ordinary file on disk, whose writes never wait for a reader.
  bool IsRegular();
  // For a pipe or FIFO: asks the system to hold up to bytes of its data between the two ends, so
  // that each end works on while the other takes or gives a block of that size. Only a hint:
  // where the system refuses or has no such setting (Windows, where the pipe's creator sets it),
  // and for any other file, nothing changes.
  void WidenPipe(std::size_t bytes) noexcept;
  // Closes the file; a failure (for example a delayed write error) raises.
  void Close();

 private:
  // Hands the file it creates to its caller with the claim on it.
  friend std::string CreateSiblingFile(const std::string& target, const std::string& tag, File& claim);

  // The system's handle: a descriptor on POSIX, a HANDLE on Windows, whose invalid value is -1 too.
  using Handle = std::intptr_t;
  static constexpr Handle kClosed = -1;

  File(Handle handle, std::string name, bool stream = false)
      : handle_(handle), name_(std::move(name)), stream_(stream) {}
  void CloseQuietly() noexcept;

  Handle handle_ = kClosed;
  std::string name_;
  bool stream_ = false;  // its failures are a stream's
};

// Copies what is left of from into to, blocks of blockSize bytes at a time, until from ends. An
// interrupt is noticed between two blocks.
void CopyRest(File& from, File& to, std::size_t blockSize);
// Copies the file from block by block into to, open for writing, and closes both.
void CopyFileBlocks(const std::string& from, File& to);
