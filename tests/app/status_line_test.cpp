#include "app/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = ProgressLine::Kind;

StatusFigures Figures(std::uint64_t done, std::uint64_t total, double rate = -1, std::int64_t left = -1) {
  StatusFigures figures;
  figures.done = done;
  figures.total = total;
  figures.bytesPerSecond = rate;
  figures.millisecondsLeft = left;
  return figures;
}

constexpr double kMiB = 1024.0 * 1024.0;

TEST(StatusLine, GivesTheShareTheRateAndTheTimeLeftAndCutsTheMessageBeforeTheFigures) {
  struct Case {
    const char* what;
    std::string message;
    Kind kind;
    StatusFigures figures;
    int columns;
    std::string status;
  };
  const std::string count = "5000 record(s) read.";
  const std::string group = "Merging files 3160 - 3161 into 3162";
  const Case cases[] = {
      {"no figures", "Reading...", Kind::Line, Figures(0, 0), 80, "Reading..."},
      {"a share", count, Kind::ReadCount, Figures(45, 100), 80, count + "  [45 %]"},
      {"a share and a rate", count, Kind::ReadCount, Figures(45, 100, 312 * kMiB), 80,
       count + "  [45 %, 312 MiB/s]"},
      {"all figures", count, Kind::ReadCount, Figures(45, 100, 312 * kMiB, 11600), 80,
       count + "  [45 %, 312 MiB/s, about 0:12 left]"},
      {"minutes left", group, Kind::MergeGroup, Figures(10, 100, 1.5 * kMiB, 180000), 80,
       group + "  [10 %, 1.5 MiB/s, about 3:00 left]"},
      {"to the nearest second", group, Kind::MergeGroup, Figures(10, 100, 1.5 * kMiB, 61499), 80,
       group + "  [10 %, 1.5 MiB/s, about 1:01 left]"},
      {"less than half a second", group, Kind::MergeGroup, Figures(99, 100, 1.5 * kMiB, 300), 80,
       group + "  [99 %, 1.5 MiB/s, about 0:01 left]"},
      {"a rate in GiB", group, Kind::MergeGroup, Figures(10, 100, 1.25 * 1024 * kMiB), 80,
       group + "  [10 %, 1.2 GiB/s]"},
      {"a slow rate", group, Kind::MergeGroup, Figures(10, 100, 512), 80, group + "  [10 %, 512 bytes/s]"},
      {"a share past the total", group, Kind::MergeGroup, Figures(120, 100), 80, group + "  [100 %]"},
      {"a group without figures", group, Kind::MergeGroup, Figures(0, 0, 5 * kMiB), 80, group},
      {"a stream", count, Kind::ReadCount, Figures(52345678, 0), 80, count + "  [49.9 MiB read]"},
      {"a stream's rate, no time left", count, Kind::ReadCount,
       Figures(std::uint64_t{3} << 30, 0, 226 * kMiB, 5000), 80, count + "  [3.0 GiB read, 226 MiB/s]"},
      {"a short stream", "Sorting/Writing to file 0...", Kind::RunWritten, Figures(999, 0), 80,
       "Sorting/Writing to file 0...  [999 bytes read]"},
      {"a stream of a thousand MiB", count, Kind::ReadCount, Figures(std::uint64_t{1000} << 20, 0), 80,
       count + "  [1000 MiB read]"},
      {"no bytes of a stream yet", "7 record(s) read.", Kind::ReadCount, Figures(0, 0), 80, "7 record(s) read."},
      {"no width known", group + group, Kind::MergeGroup, Figures(45, 100, 312 * kMiB, 11600), 0,
       group + group + "  [45 %, 312 MiB/s, about 0:12 left]"},
      // 46 columns: 45 for the text. The message gives way first, down to its floor.
      {"the message cut", group, Kind::MergeGroup, Figures(45, 100), 46, group + "  [45 %]"},
      {"the message cut to fit every figure", group, Kind::MergeGroup, Figures(45, 100, 312 * kMiB, 11600), 60,
       "Merging files 3160 - 31  [45 %, 312 MiB/s, about 0:12 left]"},
      {"then the time left goes", group, Kind::MergeGroup, Figures(45, 100, 312 * kMiB, 11600), 56,
       group + "  [45 %, 312 MiB/s]"},
      {"a 40-column terminal", group, Kind::MergeGroup, Figures(45, 100, 312 * kMiB, 11600), 40,
       "Merging files 3160 -  [45 %, 312 MiB/s]"},
      {"then the rate", group, Kind::MergeGroup, Figures(45, 100, 312 * kMiB, 11600), 36,
       "Merging files 3160 - 3161 i  [45 %]"},
      {"then the rest of the message", group, Kind::MergeGroup, Figures(45, 100, 312 * kMiB, 11600), 21,
       "Merging file  [45 %]"},
      {"the share goes last", group, Kind::MergeGroup, Figures(45, 100, 312 * kMiB, 11600), 8, "[45 %]"},
      {"nothing but a piece of the share", group, Kind::MergeGroup, Figures(45, 100), 4, "[45"},
      {"a read count whole beside its share", count, Kind::ReadCount, Figures(45, 100, 312 * kMiB, 11600), 30,
       count + "  [45 %]"},
      {"a stream at 40 columns", count, Kind::ReadCount, Figures(52345678, 0, 312 * kMiB), 40,
       count + "  [49.9 MiB read]"},
      {"a plain message cut", "Sorting/Writing to file 12345...", Kind::RunWritten, Figures(0, 0), 11, "Sorting/Wr"},
  };
  for (const Case& c : cases) {
    const std::string text = StatusText(c.message, c.kind, c.figures, c.columns);
    EXPECT_EQ(text, c.status) << c.what;
    if (c.columns > 1) {
      EXPECT_LE(text.size(), static_cast<std::size_t>(c.columns - 1)) << c.what;
    }
  }
}

// The pace of a phase as its figures come, in steps of the given length and bytes.
struct Step {
  std::int64_t milliseconds;
  std::uint64_t bytes;
  int times;
};

StatusFigures Walk(PhasePace& pace, std::int64_t& now, std::uint64_t& done, std::initializer_list<Step> steps,
                  std::uint64_t total) {
  for (const Step& step : steps) {
    for (int i = 0; i < step.times; ++i) {
      now += step.milliseconds;
      done += step.bytes;
      pace.Note(now, done);
    }
  }
  return pace.Figures(total);
}

TEST(StatusLine, TheTimeLeftFollowsTheRecentRateOnceItIsSteady) {
  struct Case {
    const char* what;
    std::initializer_list<Step> steps;
    std::uint64_t total;
    double rate;           // negative: none
    std::int64_t left;     // negative: none
  };
  const std::uint64_t MB = 1 << 20;
  const Case cases[] = {
      {"too early for a rate", {{100, MB, 4}}, 100 * MB, -1, -1},
      {"a rate, but too early for the time left", {{100, MB, 8}}, 100 * MB, 10.0 * MB, -1},
      {"just steady", {{100, MB, 10}}, 100 * MB, 10.0 * MB, 9000},
      {"a steady rate", {{100, MB, 30}}, 100 * MB, 10.0 * MB, 7000},
      {"too little done for the time left", {{100, MB / 10, 30}}, 100 * MB, 1.0 * MB, -1},
      // A slow start (a run's memory touched for the first time) is forgotten: the time left is
      // that of the last seconds' rate, not of the phase's mean (which would say 8 s).
      {"a rate that rose", {{100, MB / 4, 40}, {100, MB, 40}}, 100 * MB, 10.0 * MB, 5000},
      {"a rate that fell", {{100, MB, 40}, {100, MB / 4, 40}}, 100 * MB, 2.5 * MB, 20000},
      // Figures that come in bursts (a run written between two reads) average over the window.
      {"bursts", {{100, 0, 4}, {100, 4 * MB, 1}, {100, 0, 4}, {100, 4 * MB, 1}, {100, 0, 4}, {100, 4 * MB, 1},
                  {100, 0, 4}, {100, 4 * MB, 1}}, 100 * MB, 8.0 * MB, 10500},
      // Longer than the window: it spans whole bursts, from one to another.
      {"bursts past the window", {{100, 0, 4}, {100, 4 * MB, 1}, {100, 0, 4}, {100, 4 * MB, 1}, {100, 0, 4},
                                  {100, 4 * MB, 1}, {100, 0, 4}, {100, 4 * MB, 1}, {100, 0, 4}, {100, 4 * MB, 1},
                                  {100, 0, 4}, {100, 4 * MB, 1}, {100, 0, 4}, {100, 4 * MB, 1}, {100, 0, 4},
                                  {100, 4 * MB, 1}}, 100 * MB, 8.0 * MB, 8500},
      // Figures that move in steps longer than the window: the rate of the last four steps.
      {"steps", {{2000, 20 * MB, 2}, {4000, 20 * MB, 4}}, 200 * MB, 5.0 * MB, 16000},
      {"too few moves for the time left", {{2000, 20 * MB, 3}}, 200 * MB, 10.0 * MB, -1},
      // Figures closer together than the ring keeps them still count.
      {"many figures", {{5, MB / 20, 800}}, 100 * MB, 10.0 * MB, 6000},
      {"done", {{100, MB, 100}}, 100 * MB, 10.0 * MB, -1},
      {"a figure that stopped: the rate of its last moves and the stop", {{100, MB, 20}, {100, 0, 31}}, 100 * MB,
       4 * MB / 3.5, 70000},
      {"a figure that never moved", {{100, 0, 40}}, 100 * MB, -1, -1},
      // The window reaches back to the fourth move before its start.
      {"a figure moved in the window", {{100, MB, 20}, {100, 0, 29}}, 100 * MB, 4 * MB / 3.3, 66000},
      {"a stream: a rate, never a time left", {{100, MB, 30}}, 0, 10.0 * MB, -1},
  };
  for (const Case& c : cases) {
    PhasePace pace(1000, 0);
    std::int64_t now = 1000;
    std::uint64_t done = 0;
    const StatusFigures figures = Walk(pace, now, done, c.steps, c.total);
    if (c.rate < 0) {
      EXPECT_LT(figures.bytesPerSecond, 0) << c.what;
    } else {
      EXPECT_NEAR(figures.bytesPerSecond, c.rate, c.rate / 100) << c.what;
    }
    if (c.left < 0) {
      EXPECT_LT(figures.millisecondsLeft, 0) << c.what;
    } else {
      EXPECT_NEAR(static_cast<double>(figures.millisecondsLeft), static_cast<double>(c.left), c.left / 50.0)
          << c.what;
    }
  }
}

TEST(StatusLine, APhasesFigureNeverGoesBack) {
  // A message of a group merged ahead comes after figures that count it already.
  PhasePace pace(0, 0);
  pace.Note(1000, 600);
  pace.Note(1500, 200);
  EXPECT_EQ(pace.Done(), 600u);
  pace.Note(2000, 700);
  EXPECT_EQ(pace.Done(), 700u);
  EXPECT_NEAR(pace.Figures(1000).bytesPerSecond, 350, 1);
}

}  // namespace

namespace {

// A terminal whose writes are noted, and a clock set by hand.
class NotedConsole final : public StatusConsole {
 public:
  bool LinesInPlace() override { return inPlace; }
  int Columns() override { return 80; }
  void WriteLineInPlace(std::string_view text) override { noted.push_back("draw " + std::string(text)); }
  void EndLineInPlace() override { noted.push_back("end"); }
  void WriteLine(std::string_view text) override { noted.push_back("line " + std::string(text)); }
  std::int64_t Now() override { return now; }

  bool inPlace = true;
  std::int64_t now = 0;
  std::vector<std::string> noted;
};

TEST(StatusLine, TheSinkDrawsAtItsPaceTicksMoveTheShareAndEachPhaseLeavesItsLastStatus) {
  enum class Do { Show, Tick, CatchUp, End, RecordsOnTheTerminal };
  struct Step {
    std::int64_t at;
    Do what;
    ProgressLine line;
    std::uint64_t done;  // of a tick
    std::vector<std::string> noted;
  };
  const auto count = [](int n, std::uint64_t done) {
    return ProgressLine(std::to_string(n) + " record(s) read.", Kind::ReadCount, done, 1000);
  };
  const auto group = [](int n, std::uint64_t done) {
    return ProgressLine("Merging files " + std::to_string(n) + " - " + std::to_string(n + 1) + " into 9",
                        Kind::MergeGroup, done, 1000);
  };
  const ProgressLine none("");
  const Step steps[] = {
      {0, Do::Show, "Reading...", 0, {"line Reading..."}},
      {10, Do::Show, count(1000, 100), 0, {"draw 1000 record(s) read.  [10 %]"}},
      // Kept back: less than the pace since the last draw.
      {60, Do::Show, count(2000, 200), 0, {}},
      {90, Do::Tick, none, 200, {}},
      // A tick draws the status kept back once the pace allows.
      {110, Do::Tick, none, 200, {"draw 2000 record(s) read.  [20 %]"}},
      // Nothing moved, nothing kept back: nothing to draw.
      {300, Do::Tick, none, 200, {}},
      {400, Do::Show, count(3000, 300), 0, {"draw 3000 record(s) read.  [30 %]"}},
      // The phase ends with a line of its own: its last count stays, then the line.
      {420, Do::Show, count(3500, 1000), 0, {}},
      {430, Do::Show, "Begin 2-way merging files 0-3...", 0,
       {"draw 3500 record(s) read.  [100 %]", "end", "line Begin 2-way merging files 0-3..."}},
      {500, Do::Show, group(0, 0), 0, {"draw Merging files 0 - 1 into 9  [0 %]"}},
      // A tick's figure between the group lines moves the share.
      {650, Do::Tick, none, 250, {"draw Merging files 0 - 1 into 9  [25 %]"}},
      {700, Do::Tick, none, 500, {}},
      // A line whose figure is below the one reached shows the one reached: no replay from 0 %.
      {800, Do::Show, group(2, 300), 0, {"draw Merging files 2 - 3 into 9  [50 %]"}},
      {820, Do::Show, group(4, 600), 0, {}},
      // Records reach the terminal: the status kept back first, without a rate.
      {830, Do::CatchUp, none, 0, {"draw Merging files 4 - 5 into 9  [60 %]"}},
      {830, Do::RecordsOnTheTerminal, none, 0, {}},
      // From then on plain lines, and no tick draws.
      {900, Do::Tick, none, 900, {}},
      {950, Do::Show, group(6, 800), 0, {"line Merging files 6 - 7 into 9"}},
      {990, Do::Show, "2000 record(s) written.", 0, {"line 2000 record(s) written."}},
      {999, Do::End, none, 0, {"end"}},
  };
  NotedConsole console;
  StatusSink sink(console);
  for (const Step& step : steps) {
    console.now = step.at;
    console.noted.clear();
    switch (step.what) {
      case Do::Show:
        sink.Show(step.line);
        break;
      case Do::Tick:
        sink.Tick(step.done);
        break;
      case Do::CatchUp:
        sink.CatchUp();
        break;
      case Do::End:
        sink.End();
        break;
      case Do::RecordsOnTheTerminal:
        console.inPlace = false;
        break;
    }
    EXPECT_EQ(console.noted, step.noted) << "at " << step.at;
  }
}

TEST(StatusLine, BeforeAReportTheSinkDrawsTheStatusKeptBackAndEndsTheLine) {
  NotedConsole console;
  StatusSink sink(console);
  sink.Show(ProgressLine("Merging files 0 - 1 into 5", Kind::MergeGroup, 0, 100));
  console.now = 20;
  sink.Show(ProgressLine("Merging files 2 - 3 into 6", Kind::MergeGroup, 40, 100));
  sink.End();
  // The merging did not end: its share stays where it was.
  const std::vector<std::string> noted = {"draw Merging files 0 - 1 into 5  [0 %]",
                                          "draw Merging files 2 - 3 into 6  [40 %]", "end"};
  EXPECT_EQ(console.noted, noted);
  // Nothing open: a tick draws nothing.
  sink.Tick(90);
  EXPECT_EQ(console.noted, noted);
  // A merging that ends leaves its last group at 100 %, whatever its figure said.
  console.noted.clear();
  console.now = 500;
  sink.Show(ProgressLine("Merging files 4 - 6 into 7", Kind::MergeGroup, 60, 100));
  console.now = 510;
  sink.Show(ProgressLine("0 record(s) written."));
  const std::vector<std::string> ended = {"draw Merging files 4 - 6 into 7  [60 %]",
                                          "draw Merging files 4 - 6 into 7  [100 %]", "end",
                                          "line 0 record(s) written."};
  EXPECT_EQ(console.noted, ended);
}

}  // namespace
