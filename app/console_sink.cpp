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
  bool merging = false;
  std::int64_t drawnAt = 0;
  // The status shown, or to be shown once the redraw's pace allows (pending).
  ProgressLine shown;
  bool pending = false;
  // What stays when the phase ends: its last read count, or its last group.
  std::optional<ProgressLine> summary;
  PhasePace pace;
};

std::optional<OpenStatus> status;

// A status as it is drawn while the phase runs, or as it stays: without a rate or a time left,
// which say nothing once the line no longer moves.
enum class Shown { Running, Stays, PhaseDone };

std::string Status(const ProgressLine& line, Shown shown) {
  StatusFigures figures;
  if (shown == Shown::Running) {
    figures = status->pace.Figures(line.total);
  } else {
    figures.done = status->pace.Done();
    figures.total = line.total;
    // The merging has ended: its last group is done.
    if (shown == Shown::PhaseDone && status->merging) figures.done = line.total;
  }
  return StatusText(line.text, line.kind, figures, ConsoleColumns());
}

void Draw(std::int64_t now) {
  status->drawnAt = now;
  status->pending = false;
  ConsoleWriteLineInPlace(Status(status->shown, Shown::Running));
}

// The status kept back for the redraw's pace, drawn before records reach the terminal.
void CatchUp() {
  if (status && status->pending) {
    ConsoleWriteLineInPlace(Status(status->shown, Shown::Stays));
    status->pending = false;
  }
}

void EndPhase() {
  if (!status) return;
  // Records written to the terminal have ended the line already, where it stood.
  if (ConsoleLinesInPlace()) {
    if (status->summary) ConsoleWriteLineInPlace(Status(*status->summary, Shown::PhaseDone));
    ConsoleEndLineInPlace();
  }
  status.reset();
}

}  // namespace

void ShowProgress(const ProgressLine& line) {
  if (line.kind == ProgressLine::Kind::Line || !ConsoleLinesInPlace()) {
    EndPhase();
    TKzFileSorter::ConsoleProgress(line);
    return;
  }
  const bool merging = line.kind == ProgressLine::Kind::MergeGroup;
  if (status && status->merging != merging) EndPhase();
  const std::int64_t now = MonotonicMilliseconds();
  if (!status) {
    SetConsoleCatchUp(&CatchUp);
    status.emplace(OpenStatus{merging, now - kRedrawMilliseconds, line, false, std::nullopt, PhasePace(now, line.done)});
  }
  status->pace.Note(now, line.done);
  status->shown = line;
  if (merging || line.kind == ProgressLine::Kind::ReadCount) status->summary = line;
  if (now - status->drawnAt < kRedrawMilliseconds) {
    status->pending = true;
    return;
  }
  Draw(now);
}

void TickProgress(std::uint64_t done) {
  if (!status) return;
  if (!ConsoleLinesInPlace()) {
    status.reset();
    return;
  }
  const std::int64_t now = MonotonicMilliseconds();
  const std::uint64_t before = status->pace.Done();
  status->pace.Note(now, done);
  if (status->pace.Done() != before) status->pending = true;
  if (status->pending && now - status->drawnAt >= kRedrawMilliseconds) Draw(now);
}

void EndProgress() noexcept {
  try {
    if (status && status->pending && ConsoleLinesInPlace()) {
      ConsoleWriteLineInPlace(Status(status->shown, Shown::Stays));
    }
    ConsoleEndLineInPlace();
  } catch (...) {
  }
  status.reset();
}
