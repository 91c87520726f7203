// How a job's progress lines show on the console.
#pragma once

#include <string>

// A read count stays on one line of a terminal, each replacing the one before it; every other
// line ends it, so that the last count before each run remains. Elsewhere every line is a line.
void ShowProgress(const std::string& text);
