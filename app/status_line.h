// The status line of a terminal: the progress messages that come again and again (the read
// counts, each run written, each group merged) on one line that also says how far the job's phase
// has come, and once its rate is steady, about how long the phase has left.
#pragma once

#include <cstdint>
#include <string>

#include "sort/progress_event.h"

// The status for line, phaseMilliseconds into its phase (negative: no estimate), cut to fit a
// terminal of columns columns (0: not known, nothing cut).
std::string StatusText(const ProgressLine& line, std::int64_t phaseMilliseconds, int columns);
