#include "app/console_sink.h"

#include <optional>

#include "app/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sort/file_sorter.h"

namespace {

constexpr std::int64_t kRedrawMilliseconds = 100;

// The status line open on the terminal, and the phase it belongs to.
struct OpenStatus {
  bool open = false;
  bool merging = false;
  std::int64_t phaseStart = 0;
  std::int64_t drawnAt = 0;
  // What stays when the phase ends: its last read count, or its last group.
  std::optional<ProgressLine> summary;
  // The last status, when the redraw's pace kept it back.
  std::optional<ProgressLine> pending;
};

OpenStatus status;

void EndPhase() {
  if (!status.open) return;
  if (status.summary) {
    ProgressLine last = *status.summary;
    // The merging has ended: its last group is done.
    if (status.merging) last.done = last.total;
    ConsoleWriteLineInPlace(StatusText(last, -1, ConsoleColumns()));
  }
  ConsoleEndLineInPlace();
  status = OpenStatus();
}

}  // namespace

void ShowProgress(const ProgressLine& line) {
  if (line.kind == ProgressLine::Kind::Line || !ConsoleIsTerminal()) {
    EndPhase();
    TKzFileSorter::ConsoleProgress(line);
    return;
  }
  const bool merging = line.kind == ProgressLine::Kind::MergeGroup;
  if (status.open && status.merging != merging) EndPhase();
  const std::int64_t now = MonotonicMilliseconds();
  if (!status.open) {
    status.open = true;
    status.merging = merging;
    status.phaseStart = now;
    status.drawnAt = now - kRedrawMilliseconds;
  }
  if (merging || line.kind == ProgressLine::Kind::ReadCount) status.summary = line;
  if (now - status.drawnAt < kRedrawMilliseconds) {
    status.pending = line;
    return;
  }
  status.drawnAt = now;
  status.pending.reset();
  ConsoleWriteLineInPlace(StatusText(line, now - status.phaseStart, ConsoleColumns()));
}

void EndProgress() noexcept {
  try {
    if (status.open && status.pending) {
      ConsoleWriteLineInPlace(StatusText(*status.pending, -1, ConsoleColumns()));
    }
    ConsoleEndLineInPlace();
  } catch (...) {
  }
  status = OpenStatus();
}
