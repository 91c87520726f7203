#include "platform/interrupt.h"

void RemoveOnInterrupt(const std::string&) {}

void ForgetOnInterrupt() noexcept {}
