// The text Windows gives for one of its error codes, in the shape strerror gives on POSIX.
#pragma once

#include <string>

// The system's message for the code, without its final period and line break; "system error N"
// when the system has no text for it.
std::string SystemErrorText(unsigned long code);
