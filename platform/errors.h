// The program's error classes, and its one convention for failures:
//
// - Inside the program every failure is an exception of its own class, raised where it happens
//   and never turned into another on its way up: EAbort for usage and validation, EInOutError for
//   a failed file or console operation with the system's reason in its message, std::bad_alloc
//   for memory (which the report names EOutOfMemory), EInterrupt for an interrupt.
// - A bool plus a reason only at a face that promises one (the merge's run-file handle TKzFile,
//   and MergeAll); the reason is carried into the report.
// - platform/ returns values (a result with the system's reason where a failure is one of the
//   answers, such as a rename onto another file system) or raises. It writes nothing to the console
//   and knows none of the program's names: those it needs are handed in.
// - The one report, in app/, prints.
//
// Every error carries its message and the code address of the place that raised it, relative to
// the start of the program image, for that report.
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

// A failed operation on a stream (standard input or output, a pipe, a FIFO, a device): one that
// cannot be tried again or done another way, since a stream takes or gives its bytes once. It is
// reported as the record-file error it is; its class tells it from a failure of the program's
// own files, which a job may still survive.
class EStreamError : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// A write to a pipe, FIFO or socket whose reader has gone: the records have nobody to go to. It
// is reported as the record-file error it is, where the system has no other way to end such a
// writer.
class EBrokenPipe : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// Turns an address in the running program into an offset from the start of its image.
std::uintptr_t ImageRelativeAddress(const void* address);

// Raise an error whose code address is the caller's.
[[noreturn]] void RaiseError(const std::string& message);
[[noreturn]] void RaiseInOutError(const std::string& message);
[[noreturn]] void RaiseStreamError(const std::string& message);
[[noreturn]] void RaiseBrokenPipe(const std::string& message);

// A fault of the program itself, not of its input or its system (a writer dropped with data
// not yet written): reports it and ends the process at once. The report is the one installed
// with SetProgramErrorReport; without one, the bare text goes to standard error.
[[noreturn]] void ProgramError(const std::string& what) noexcept;

// How ProgramError reports, for the program to set before anything can fail. The process ends
// when the report returns.
using ProgramErrorReport = void (*)(const std::string& what) noexcept;
void SetProgramErrorReport(ProgramErrorReport report) noexcept;
