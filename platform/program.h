// Facts about the running program for the top-level error report, and the process's own setup.
#pragma once

#include <exception>
#include <string>
#include <vector>

// The program's arguments after its own name, as UTF-8 on Windows (from the wide command line,
// so that names outside the ANSI code page arrive whole), as the system gives them on POSIX.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The program's file name without its directory: as the system knows it, else from argv0, else
// (argv0 null) the name the file of a program called `name` has here: name itself on POSIX,
// name.exe on Windows.
std::string ProgramFileName(const char* argv0, const std::string& name);
// The readable class name of an exception the program did not raise itself.
std::string ExceptionClassName(const std::exception& e);

// Sets the process up before anything else. On POSIX a closed standard stream is held open on the
// null device, so that no file the run opens takes its number: input and output in the direction
// that fails their use as a stream, standard error for writing (on Windows a missing handle needs
// nothing: no file takes it). A write to a pipe without a reader and a write past the file-size
// limit fail with an error (POSIX: SIGPIPE and SIGXFSZ ignored) instead of ending the process
// unreported; the allocator keeps to one arena, so that threads reserve none of their own (glibc
// reserves 64 MiB of address space per arena, which an address-space limit counts). Where the null
// device cannot be opened, the process ends at once with status 1.
void PrepareProcess();
