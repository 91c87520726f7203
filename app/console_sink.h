// How a job's progress lines show on the console.
#pragma once

#include "sort/progress_event.h"

// On a terminal the messages that come again and again (the read counts, each run written, each
// group merged) replace each other on one status line, redrawn at most about ten times a second;
// when their phase ends (the reading, the merging), its last status stays as a line: the total
// read count, the last group. Every other message is a line of its own, in its order, and into a
// file or a pipe every message is.
void ShowProgress(const ProgressLine& line);
// Before a report: the status line shows the job's last status, not one the redraw's pace kept
// back, and ends, so that the report starts on a line of its own. A console that takes nothing
// more is left to the report.
void EndProgress() noexcept;
