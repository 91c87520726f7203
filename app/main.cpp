// The entry: banner, help and examples requests, the sort job with its elapsed time, and the one
// report for every error that ends the program.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/console_sink.h"
#include "app/screens.h"
#include "cmdline/sort_parser.h"
#include "cmdline/string_routines.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/file_system.h"
#include "platform/program.h"
#include "sort/file_sorter.h"
#include "sort/keys.h"
#include "sort/output_placement.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr std::size_t kReportLimit = 1024;
// The program's name in its reports: the start of a program error, and the module of an error
// report when the system cannot name the program's file.
constexpr const char* kProgramName = "mirdax";

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

std::string TwoDigits(std::int64_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", static_cast<int>(n));
  return text;
}

enum class Request { Help, HelpWithoutPause, Examples, Version, Sort };

// What the first argument asks for; the help test comes before the examples test. A "-" that is
// the input name of exactly two arguments (standard input) asks for nothing.
Request RequestOf(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return Request::Help;
  if (arguments.size() == 2 && arguments[0] == StandardStreamName) return Request::Sort;
  const std::string first = UpperAscii(arguments[0]);
  if (first == "--VERSION") return Request::Version;
  if (first == "--HELP") return Request::HelpWithoutPause;
  if (!first.empty() && std::string("/? -? /HELP -HELP").find(first) != std::string::npos) return Request::Help;
  if (!first.empty() && std::string("/E -E /e -e").find(first) != std::string::npos) return Request::Examples;
  return Request::Sort;
}

// Whether the job writes records to standard output, so that the console must keep out of it.
// The job parses the same command line again and reports any error in it; the names are taken
// before the first error can come.
bool RecordsGoToStandardOutput(const std::string& commandLine) {
  TKzSortParser settings;
  try {
    settings.Parse(commandLine);
  } catch (const Exception&) {
    // The job's own parse reports it.
  }
  return IsStandardOutput(settings.OutputFile) || IsStandardOutput(settings.DupFile);
}

// undeleted receives the lines for the files of a job which could not be removed; the job then
// ends with status 1, even where its output is in place.
int Run(const std::vector<std::string>& arguments, std::vector<std::string>& undeleted) {
  const Request request = RequestOf(arguments);
  const std::string commandLine = JoinArguments(arguments);
  // Decided before the banner, which is a console line like the others.
  if (request == Request::Sort && RecordsGoToStandardOutput(commandLine)) ConsoleUseStandardError();

  // --version gives the two banner lines alone, so that its first line is the version.
  if (request != Request::Version) ConsoleWriteLine("");
  ConsoleWriteLine("Mirdax version 1.71 - Sort a DOS, WINDOWS, UNIX, MAC, or mixed text file");
  ConsoleWriteLine("Written by the Mirdax developers");
  switch (request) {
    case Request::Version:
      return kExitOk;
    case Request::Help:
      // Only someone watching a terminal can answer the prompt; a pipe gets the screen whole.
      ShowHelp(ConsoleIsTerminal() ? HelpPause::Wait : HelpPause::Skip);
      return kExitOk;
    case Request::HelpWithoutPause:
      ShowHelp(HelpPause::Skip);
      return kExitOk;
    case Request::Examples:
      ShowExamples();
      return kExitOk;
    case Request::Sort:
      break;
  }

  {
    auto job = std::make_unique<TKzFileSorter>();
    job->OnProgress = &ShowProgress;
    job->OnProgressTick = &TickProgress;
    // Standard error, so that the banner and the time stay all that a quiet run's console shows.
    job->OnQuietWait = [](const std::string& text) { ConsoleWriteErrorLine(text); };
    std::int64_t start = MonotonicMilliseconds();
    // An interrupt that came once the output held the result ends the run all the same; the
    // console says where the result is.
    const auto namePlaced = [&job] {
      if (job->OutputHoldsResult() && !StreamOutputPath(job->Parser.OutputFile)) {
        ConsoleWriteLine("Interrupted: the sorted result is in " + job->Parser.OutputFile + ".");
      }
    };
    // Files of other runs the job found and left: named whichever way it ends.
    const auto nameStrays = [&job] {
      for (const std::string& stray : job->StrayFiles) ConsoleWriteLine("Left by another run, not removed: " + stray);
    };
    try {
      job->Execute(commandLine);
    } catch (const EInterrupt&) {
      // The job has cleaned up: the last lines must not be broken off themselves.
      EndInterruptWakeups();
      undeleted.swap(job->UndeletedFiles);
      EndProgress();
      nameStrays();
      if (!job->KeptResult.empty()) {
        ConsoleWriteLine("Interrupted: the sorted result is kept in " + job->KeptResult);
      } else {
        namePlaced();
      }
      throw;
    } catch (const Exception&) {
      undeleted.swap(job->UndeletedFiles);
      EndProgress();
      nameStrays();
      // A broken pipe keeps nothing, so it names nothing here.
      if (!job->KeptResult.empty()) ConsoleWriteLine("The sorted result is kept in " + job->KeptResult);
      throw;
    } catch (...) {
      undeleted.swap(job->UndeletedFiles);
      EndProgress();
      throw;
    }
    const std::int64_t elapsed = MonotonicMilliseconds() - start;
    undeleted.swap(job->UndeletedFiles);
    nameStrays();
    // An interrupt during the placement or the cleanup lets them finish; the run then ends by it
    // all the same, and says where the result is.
    const std::int64_t seconds = elapsed / 1000;
    try {
      CheckInterrupt();
      ConsoleWriteLine("Elapsed time: " + TwoDigits(seconds / 60 % 60) + ":" + TwoDigits(seconds % 60));
    } catch (const EInterrupt&) {
      EndInterruptWakeups();
      EndProgress();
      namePlaced();
      throw;
    }
  }
  return undeleted.empty() ? kExitOk : kExitError;
}

int Report(const std::string& className, std::uintptr_t address, const std::string& message, const char* argv0) {
  char where[16];
  std::snprintf(where, sizeof where, "%08X", static_cast<unsigned>(address & 0xFFFFFFFFu));
  std::string text = "Exception " + className + " in module " + ProgramFileName(argv0, kProgramName) + " at " +
                     where + ".\n" + message + (!message.empty() && message.back() != '.' ? "." : "");
  if (text.size() > kReportLimit) text.resize(kReportLimit);
  try {
    ConsoleWriteLine(text);
  } catch (...) {
    // Standard output itself is gone, or an interrupt broke off the write: the exit status is all
    // that is left to report with.
  }
  return kExitError;
}

// After the report: each file of the job that stayed although the job tried twice to remove it.
void ReportUndeleted(const std::vector<std::string>& undeleted) noexcept {
  try {
    for (const std::string& line : undeleted) ConsoleWriteLine(line);
  } catch (...) {
    // As for the report itself: the exit status is all that is left.
  }
}

// Ends a count line left open on a terminal before the program ends without a report; a console
// that takes nothing more has nothing more to show.
void EndConsoleLine() noexcept {
  try {
    ConsoleEndLineInPlace();
  } catch (...) {
  }
}

void ReportProgramError(const std::string& what) noexcept {
  std::fprintf(stderr, "%s: program error: %s\n", kProgramName, what.c_str());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramErrorReport(&ReportProgramError);
  PrepareProcess();
  InitKeyTables();
  InstallInterruptHandlers();
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  std::vector<std::string> undeleted;
  int status = kExitError;
  try {
    status = Run(ProgramArguments(argc, argv), undeleted);
  } catch (const EInterrupt&) {
    // The job has cleaned up after itself: end as the interrupt would have ended the program,
    // with the terminal's last count line ended.
    EndConsoleLine();
    ReportUndeleted(undeleted);
    EndByInterrupt();
  } catch (const EBrokenPipe& e) {
    // The job has removed its files: end as other writers to a pipe without a reader end, where
    // the system has such an end.
    // Where that end returns (Windows), the report follows.
    EndConsoleLine();
    ReportUndeleted(undeleted);
    undeleted.clear();
    EndAsBrokenPipe();
    status = Report(e.ClassName(), e.Address(), e.Message(), argv0);
  } catch (const Exception& e) {
    status = Report(e.ClassName(), e.Address(), e.Message(), argv0);
  } catch (const std::bad_alloc&) {
    status = Report("EOutOfMemory", 0, "Out of memory", argv0);
  } catch (const std::exception& e) {
    status = Report(ExceptionClassName(e), 0, e.what(), argv0);
  }
  ReportUndeleted(undeleted);
  return status;
}
