#include "app/console_sink.h"

#include "app/status_line.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sort/file_sorter.h"

namespace {

class TerminalConsole final : public StatusConsole {
 public:
  bool LinesInPlace() override { return ConsoleLinesInPlace(); }
  int Columns() override { return ConsoleColumns(); }
  void WriteLineInPlace(std::string_view text) override { ConsoleWriteLineInPlace(text); }
  void EndLineInPlace() override { ConsoleEndLineInPlace(); }
  void WriteLine(std::string_view text) override { TKzFileSorter::ConsoleProgress(ProgressLine(std::string(text))); }
  std::int64_t Now() override { return MonotonicMilliseconds(); }
};

TerminalConsole console;
StatusSink sink(console);

void CatchUp() { sink.CatchUp(); }

}  // namespace

void ShowProgress(const ProgressLine& line) {
  // Records that reach the terminal first draw the status kept back for the pace.
  SetConsoleCatchUp(&CatchUp);
  sink.Show(line);
}

void TickProgress(std::uint64_t done) { sink.Tick(done); }

void EndProgress() noexcept {
  try {
    sink.End();
  } catch (...) {
  }
}
