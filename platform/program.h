// Facts about the running program for the top-level error report.
#pragma once

#include <exception>
#include <string>

// The program's file name without its directory.
std::string ProgramFileName(const char* argv0);
// The readable class name of an exception the program did not raise itself.
std::string ExceptionClassName(const std::exception& e);
