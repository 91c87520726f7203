// A file that must not outlive the program even when an interrupt ends it: on POSIX, SIGINT,
// SIGTERM and SIGHUP remove it and then end the program as the signal would have. A signal the
// program was started with ignored stays ignored. On Windows nothing is removed: the file is held
// open while it matters, and an open file cannot be deleted there.
#pragma once

#include <string>

// Holds one path at a time; a second call replaces the first.
void RemoveOnInterrupt(const std::string& path);
void ForgetOnInterrupt() noexcept;
