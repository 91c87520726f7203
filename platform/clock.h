// A monotonic clock for timing a job.
#pragma once

#include <cstdint>

std::int64_t MonotonicMilliseconds();
