// The status line of a terminal: the progress messages that come again and again (the read
// counts, each run written, each group merged) on one line that also says how far the job's phase
// has come, how fast it goes now and, once that pace is steady, about how long the phase has left.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sort/progress_event.h"

// How far a phase has come, and its pace.
struct StatusFigures {
  // Bytes of the phase done, and of the whole phase (0: not known, a stream while it is read).
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Bytes per second lately; negative: no rate yet.
  double bytesPerSecond = -1;
  // About how long the phase has left; negative: no estimate.
  std::int64_t millisecondsLeft = -1;
};

// The status of a message of kind, with figures, cut to fit a terminal of columns columns (0: not
// known, nothing cut): "message  [45 %, 312 MiB/s, about 0:12 left]", or for a stream
// "message  [1.2 GiB read, 312 MiB/s]". Where it does not fit, the message is cut first (down to
// 20 columns, which a read count line fits in), then the time left goes, then the rate, then the
// rest of the message; the share goes last.
std::string StatusText(std::string_view message, ProgressLine::Kind kind, const StatusFigures& figures, int columns);

// The pace of one phase: its figure of bytes done as it was seen over the last seconds. The rate
// is that of the last kWindowMilliseconds (the whole phase while it is younger, longer where the
// figure moves in steps), so that the time left follows what the phase does now, not its first
// moments (a run's memory touched for the first time, merges that started beside the reading, a
// cascade's small first groups). Times are a monotonic clock's milliseconds.
class PhasePace {
 public:
  // The window: long enough to hold several runs written while reading (each is a pause of the
  // reading's bytes) at the default budget, short enough to follow a phase that speeds up. On
  // 1.5 GB on two CPUs a cascade at /M=1024 /W=2 merges its second half about 1.5 times as fast
  // as its first (its first groups are small): at half of it, the time left over a window of 3 s
  // was 1.30 to 1.45 times the time really left, over 1.5 s 1.02 to 1.33, over the whole phase
  // 1.77; the reading's, at 1.5 s, within 15 % either way.
  static constexpr std::int64_t kWindowMilliseconds = 1500;
  // A window holds at least this many moves of the figure: where it moves in steps (a group's
  // bytes at its start, while merging), the window reaches back over the last few steps, so that
  // one step more or less in it does not double or halve the rate (on 1.5 GB at /M=1024 /W=2, the
  // last groups take longer than the window each).
  static constexpr int kLeastMoves = 4;
  // A rate once the figures span this long: before that a few reads make it jump.
  static constexpr std::int64_t kRateMilliseconds = 500;
  // An estimate only once the phase has run this long and done this share of its bytes (one in
  // kSteadyShareDivisor): before that, the rate of its first moments says little. On 1.5 GB on
  // two CPUs at the default budget, the rate of the reading's last seconds stayed within 15 % of
  // the whole reading's mean from its first second on, and 2 s kept every estimate back to past
  // half of a reading of 3.5 s.
  static constexpr std::int64_t kSteadyMilliseconds = 1000;
  static constexpr std::uint64_t kSteadyShareDivisor = 20;

  PhasePace(std::int64_t start, std::uint64_t done) noexcept;
  // The phase's figure is done at now; a figure below one seen before counts as that one.
  void Note(std::int64_t now, std::uint64_t done) noexcept;
  std::uint64_t Done() const noexcept { return samples_[Last()].done; }
  // The rate and the time left for a phase of total bytes, as of the last figure noted.
  StatusFigures Figures(std::uint64_t total) const noexcept;

 private:
  struct Sample {
    std::int64_t at = 0;
    std::uint64_t done = 0;
  };
  // Samples at least kSpacingMilliseconds apart (a figure that comes sooner replaces the last
  // one), so that the ring holds the last 12 s at least: the window and the steps before it.
  static constexpr std::size_t kSamples = 128;
  static constexpr std::int64_t kSpacingMilliseconds = 100;
  std::size_t Last() const noexcept { return (first_ + count_ - 1) % kSamples; }

  std::int64_t start_;
  std::array<Sample, kSamples> samples_{};
  std::size_t first_ = 0;
  std::size_t count_ = 1;
};

// What the status line needs of the console and the clock.
class StatusConsole {
 public:
  virtual ~StatusConsole() = default;
  // Whether a line written in place replaces the one before (a terminal no records went to).
  virtual bool LinesInPlace() = 0;
  // The terminal's width now; 0: not known.
  virtual int Columns() = 0;
  virtual void WriteLineInPlace(std::string_view text) = 0;
  virtual void EndLineInPlace() = 0;
  virtual void WriteLine(std::string_view text) = 0;
  // A monotonic clock's milliseconds.
  virtual std::int64_t Now() = 0;
};

// One job's status line on a console: the messages that come again and again (read counts, runs
// written, groups merged) replace each other on it, redrawn at most once per kRedrawMilliseconds;
// when their phase ends (the reading, the merging), its last read count or group stays as a line,
// the merging's at 100 %. Every other message is a line of its own, and so is every message where
// lines do not stand in place. Within a phase the figure shown never goes back.
class StatusSink {
 public:
  static constexpr std::int64_t kRedrawMilliseconds = 100;

  explicit StatusSink(StatusConsole& console) noexcept : console_(console) {}
  void Show(const ProgressLine& line);
  // The phase's figure has moved to done without a message: drawn when the pace allows.
  void Tick(std::uint64_t done);
  // Records are about to reach the terminal: the status kept back for the pace is drawn now,
  // while its line is still open.
  void CatchUp();
  // Before a report: the status kept back is drawn, and the line ends.
  void End();

 private:
  // A status as it is drawn while the phase runs, or as it stays: without a rate or a time left,
  // which say nothing once the line no longer moves.
  enum class Shown { Running, Stays, PhaseDone };
  struct Phase {
    bool merging = false;
    std::int64_t drawnAt = 0;
    // The status shown, or to be shown once the pace allows (pending).
    ProgressLine shown;
    bool pending = false;
    // What stays when the phase ends: its last read count, or its last group.
    std::optional<ProgressLine> summary;
    PhasePace pace;
  };
  std::string Status(const ProgressLine& line, Shown shown);
  void Draw(std::int64_t now);
  void EndPhase();

  StatusConsole& console_;
  std::optional<Phase> phase_;
};
