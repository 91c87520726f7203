// How a job's progress lines show on the console.
#pragma once

#include <cstdint>

#include "sort/progress_event.h"

// On a terminal the messages that come again and again (the read counts, each run written, each
// group merged) replace each other on one status line, redrawn at most about ten times a second;
// when their phase ends (the reading, the merging), its last status stays as a line: the total
// read count, the last group. Every other message is a line of its own, in its order, and into a
// file or a pipe every message is, as it is on a terminal once records have been written to it.
// Within a phase the share shown never goes back: a message whose figure is below one shown
// already shows the one reached.
void ShowProgress(const ProgressLine& line);
// The figure of the phase under way has moved to done (on the scale of its messages' figures)
// without a message: the status line shows it when the redraw's pace allows. Called by the thread
// that sends the messages, as often as it likes; nothing happens where no status line is open.
void TickProgress(std::uint64_t done);
// Before a report: the status line shows the job's last status, not one the redraw's pace kept
// back, and ends, so that the report starts on a line of its own. A console that takes nothing
// more is left to the report.
void EndProgress() noexcept;
