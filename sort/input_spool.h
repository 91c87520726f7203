// An input that cannot be read as a file of known size: standard input (named "-"), a pipe, a
// FIFO, a process substitution, a device, or a file whose size reads as 0. It is read once to its
// end into the spool file TempPath + "$Mirdax.in", which holds the very same bytes (a final
// byte 26 too), and the job reads the spool as it would read a file with those bytes.
#pragma once

#include <string>

class InputSpool {
 public:
  InputSpool() = default;
  // Removes the spool, if it is still there: it is only a copy, also after an error or an
  // interrupt.
  ~InputSpool();
  InputSpool(const InputSpool&) = delete;
  InputSpool& operator=(const InputSpool&) = delete;

  // The file to read the input from: the input itself when it has a known size, else the spool,
  // filled from the input.
  std::string Take(const std::string& inputFile, const std::string& tempPath);
  // Removes the spool once it has been read; a failure to remove a copy is no error of the job.
  void Remove() noexcept;

 private:
  std::string spoolName_;  // empty while no spool exists
};
