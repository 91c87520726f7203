#include "app/status_line.h"

#include <algorithm>
#include <cstdio>

namespace {

// A message keeps this many columns while the figures beside it go; a read count line
// ("5000 record(s) read.") stays whole.
constexpr std::size_t kMessageFloor = 20;
constexpr std::string_view kGap = "  ";

// To the nearest second: a second more on every estimate weighs on a phase of a few seconds (on
// 1.5 GB on two CPUs, half a reading of 4 s: 1.9 s left, 2.4 s estimated, 0:03 shown). At least
// 0:01 while the phase runs.
std::string Duration(std::int64_t milliseconds) {
  const std::int64_t seconds = std::max<std::int64_t>((milliseconds + 500) / 1000, 1);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Binary units, as the other tools on a terminal show sizes and rates: "999 bytes", "12.3 KiB",
// "312 MiB", "1.2 GiB"; three figures at most before a unit changes.
std::string Bytes(double bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  } else {
    std::snprintf(text, sizeof text, bytes < 99.95 ? "%.1f %s" : "%.0f %s", bytes, kUnits[unit]);
  }
  return text;
}

// "[a, b, c]" of the figures that are not empty.
std::string Bracket(std::initializer_list<const std::string*> figures) {
  std::string text = "[";
  for (const std::string* figure : figures) {
    if (figure->empty()) continue;
    if (text.size() > 1) text += ", ";
    text += *figure;
  }
  return text + "]";
}

}  // namespace

std::string StatusText(std::string_view message, ProgressLine::Kind kind, const StatusFigures& figures, int columns) {
  std::string share;
  if (figures.total != 0) {
    const std::uint64_t done = std::min(figures.done, figures.total);
    share = std::to_string(done * 100 / figures.total) + " %";
  } else if (kind != ProgressLine::Kind::MergeGroup && figures.done != 0) {
    // A stream: its size is known only at its end.
    share = Bytes(static_cast<double>(figures.done)) + " read";
  }
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : std::string::npos;
  if (share.empty()) return std::string(message.substr(0, std::min(message.size(), room)));
  const std::string rate = figures.bytesPerSecond >= 0 ? Bytes(figures.bytesPerSecond) + "/s" : std::string();
  const std::string left = figures.millisecondsLeft >= 0 && figures.total != 0
                               ? "about " + Duration(figures.millisecondsLeft) + " left"
                               : std::string();
  const std::string none;
  // From the fullest bracket down to the share alone; the message keeps its floor meanwhile.
  const std::string brackets[] = {Bracket({&share, &rate, &left}), Bracket({&share, &rate, &none}),
                                  Bracket({&share, &none, &none})};
  const std::size_t floor = std::min(message.size(), kMessageFloor);
  for (const std::string& bracket : brackets) {
    const std::size_t need = kGap.size() + bracket.size();
    if (room != std::string::npos && floor + need > room) continue;
    const std::size_t keep = room == std::string::npos ? message.size() : std::min(message.size(), room - need);
    return std::string(message.substr(0, keep)).append(kGap).append(bracket);
  }
  // The share alone, with what is left of the message before it.
  const std::string& bracket = brackets[2];
  if (kGap.size() + bracket.size() < room) {
    return std::string(message.substr(0, room - kGap.size() - bracket.size())).append(kGap).append(bracket);
  }
  return bracket.substr(0, room);
}

PhasePace::PhasePace(std::int64_t start, std::uint64_t done) noexcept : start_(start) {
  samples_[0] = Sample{start, done};
}

void PhasePace::Note(std::int64_t now, std::uint64_t done) noexcept {
  const Sample last = samples_[Last()];
  done = std::max(done, last.done);
  if (count_ > 1 && now - samples_[(first_ + count_ - 2) % kSamples].at < kSpacingMilliseconds) {
    samples_[Last()] = Sample{now, done};
    return;
  }
  if (count_ == kSamples) {
    first_ = (first_ + 1) % kSamples;
    --count_;
  }
  ++count_;
  samples_[Last()] = Sample{now, done};
}

StatusFigures PhasePace::Figures(std::uint64_t total) const noexcept {
  StatusFigures figures;
  const Sample last = samples_[Last()];
  figures.done = last.done;
  figures.total = total;
  // From the newest move of the figure at or before the window's start that kLeastMoves moves
  // follow, or from the phase's first figure: a span from one move to another holds whole steps.
  Sample from = samples_[first_];
  int moves = 0;
  for (std::size_t i = count_ - 1; i > 0; --i) {
    const Sample& sample = samples_[(first_ + i) % kSamples];
    if (sample.done == samples_[(first_ + i - 1) % kSamples].done) continue;
    if (sample.at <= last.at - kWindowMilliseconds && moves >= kLeastMoves) {
      from = sample;
      break;
    }
    ++moves;
  }
  const std::int64_t span = last.at - from.at;
  // A figure that never moved has no rate yet.
  if (span < kRateMilliseconds || last.done == from.done) return figures;
  figures.bytesPerSecond = static_cast<double>(last.done - from.done) * 1000.0 / static_cast<double>(span);
  // A figure that moved fewer times than that (a merge's few groups, each counted when it
  // starts) gives a rate, but says too little of the phase's pace for a time left.
  const bool steady = last.at - start_ >= kSteadyMilliseconds && last.done >= total / kSteadyShareDivisor &&
                      last.done != 0 && last.done < total && moves >= kLeastMoves;
  if (steady) {
    figures.millisecondsLeft =
        static_cast<std::int64_t>(static_cast<double>(total - last.done) * 1000.0 / figures.bytesPerSecond);
  }
  return figures;
}

std::string StatusSink::Status(const ProgressLine& line, Shown shown) {
  StatusFigures figures;
  if (shown == Shown::Running) {
    figures = phase_->pace.Figures(line.total);
  } else {
    figures.done = phase_->pace.Done();
    figures.total = line.total;
    // The merging has ended: its last group is done.
    if (shown == Shown::PhaseDone && phase_->merging) figures.done = line.total;
  }
  return StatusText(line.text, line.kind, figures, console_.Columns());
}

void StatusSink::Draw(std::int64_t now) {
  phase_->drawnAt = now;
  phase_->pending = false;
  console_.WriteLineInPlace(Status(phase_->shown, Shown::Running));
}

void StatusSink::EndPhase() {
  if (!phase_) return;
  // Records written to the terminal have ended the line already, where it stood.
  if (console_.LinesInPlace()) {
    if (phase_->summary) console_.WriteLineInPlace(Status(*phase_->summary, Shown::PhaseDone));
    console_.EndLineInPlace();
  }
  phase_.reset();
}

void StatusSink::Show(const ProgressLine& line) {
  if (line.kind == ProgressLine::Kind::Line || !console_.LinesInPlace()) {
    EndPhase();
    console_.WriteLine(line.text);
    return;
  }
  const bool merging = line.kind == ProgressLine::Kind::MergeGroup;
  if (phase_ && phase_->merging != merging) EndPhase();
  const std::int64_t now = console_.Now();
  if (!phase_) phase_.emplace(Phase{merging, now - kRedrawMilliseconds, line, false, std::nullopt, PhasePace(now, line.done)});
  phase_->pace.Note(now, line.done);
  phase_->shown = line;
  if (merging || line.kind == ProgressLine::Kind::ReadCount) phase_->summary = line;
  if (now - phase_->drawnAt < kRedrawMilliseconds) {
    phase_->pending = true;
    return;
  }
  Draw(now);
}

void StatusSink::Tick(std::uint64_t done) {
  if (!phase_) return;
  if (!console_.LinesInPlace()) {
    phase_.reset();
    return;
  }
  const std::int64_t now = console_.Now();
  const std::uint64_t before = phase_->pace.Done();
  phase_->pace.Note(now, done);
  if (phase_->pace.Done() != before) phase_->pending = true;
  if (phase_->pending && now - phase_->drawnAt >= kRedrawMilliseconds) Draw(now);
}

void StatusSink::CatchUp() {
  if (!phase_ || !phase_->pending) return;
  console_.WriteLineInPlace(Status(phase_->shown, Shown::Stays));
  phase_->pending = false;
}

void StatusSink::End() {
  std::string last;
  if (phase_ && phase_->pending && console_.LinesInPlace()) last = Status(phase_->shown, Shown::Stays);
  phase_.reset();
  if (!last.empty()) console_.WriteLineInPlace(last);
  console_.EndLineInPlace();
}
