// The program's error classes. Every error carries its message and the code address of the place
// that raised it, relative to the start of the program image, for the top-level report.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  Exception(std::string message, std::uintptr_t address);

  // The name the top-level report prints for this kind of error.
  virtual const char* ClassName() const noexcept = 0;

  const std::string& Message() const noexcept { return message_; }
  std::uintptr_t Address() const noexcept { return address_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::uintptr_t address_;
};

// Usage and validation errors.
class EAbort : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAbort"; }
};

// Record-file errors and failed file or console operations.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInOutError"; }
};

// A write to a pipe, FIFO or socket whose reader has gone: the records have nobody to go to. It
// is reported as the record-file error it is, where the system has no other way to end such a
// writer.
class EBrokenPipe : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// Turns an address in the running program into an offset from the start of its image.
std::uintptr_t ImageRelativeAddress(const void* address);

// Raise an error whose code address is the caller's.
[[noreturn]] void RaiseError(const std::string& message);
[[noreturn]] void RaiseInOutError(const std::string& message);
[[noreturn]] void RaiseBrokenPipe(const std::string& message);

// A fault of the program itself, not of its input or its system (a writer dropped with data
// not yet written): says so on standard error and ends the process at once.
[[noreturn]] void ProgramError(const std::string& what) noexcept;
