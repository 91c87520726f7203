// The entry: banner, help and examples requests, the sort job with its elapsed time, and the one
// report for every error that ends the program.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "app/screens.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/program.h"
#include "sort/file_sorter.h"
#include "sort/keys.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr std::size_t kReportLimit = 1024;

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

int Run(int argc, char** argv) {
  ConsoleWriteLine("");
  ConsoleWriteLine("Mirdax version 1.71 - Sort a DOS, WINDOWS, UNIX, MAC, or mixed text file");
  ConsoleWriteLine("Written by the Mirdax developers");
  if (argc < 2) {
    ShowHelp();
    return kExitOk;
  }
  const std::string first = UpperAscii(argv[1]);
  if (first == "--VERSION") return kExitOk;
  if (first == "--HELP" || (!first.empty() && std::string("/? -? /HELP -HELP").find(first) != std::string::npos)) {
    ShowHelp();
    return kExitOk;
  }
  if (!first.empty() && std::string("/E -E /e -e").find(first) != std::string::npos) {
    ShowExamples();
    return kExitOk;
  }

  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    commandLine += argv[i];
    commandLine += ' ';
  }
  std::int64_t elapsed;
  {
    auto job = std::make_unique<TKzFileSorter>();
    job->OnProgress = &TKzFileSorter::ConsoleProgress;
    std::int64_t start = MonotonicMilliseconds();
    try {
      job->Execute(commandLine);
    } catch (const EInterrupt&) {
      if (!job->InterruptedResult.empty()) {
        ConsoleWriteLine("Interrupted: the sorted result is kept in " + job->InterruptedResult);
      }
      throw;
    }
    elapsed = MonotonicMilliseconds() - start;
  }
  std::int64_t seconds = elapsed / 1000;
  ConsoleWriteLine("Elapsed time: " + TwoDigits(seconds / 60 % 60) + ":" + TwoDigits(seconds % 60));
  return kExitOk;
}

int Report(const std::string& className, std::uintptr_t address, const std::string& message, const char* argv0) {
  char where[16];
  std::snprintf(where, sizeof where, "%08X", static_cast<unsigned>(address & 0xFFFFFFFFu));
  std::string text = "Exception " + className + " in module " + ProgramFileName(argv0) + " at " + where + ".\n" +
                     message + (!message.empty() && message.back() != '.' ? "." : "");
  if (text.size() > kReportLimit) text.resize(kReportLimit);
  try {
    ConsoleWriteLine(text);
  } catch (const std::exception&) {
    // Standard output itself is gone: the exit status is all that is left to report with.
  }
  return kExitError;
}

}  // namespace

int main(int argc, char** argv) {
  InitKeyTables();
  ConsoleInit();
  InstallInterruptHandlers();
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  try {
    return Run(argc, argv);
  } catch (const EInterrupt&) {
    // The job has cleaned up after itself: end as the interrupt would have ended the program.
    EndByInterrupt();
  } catch (const Exception& e) {
    return Report(e.ClassName(), e.Address(), e.Message(), argv0);
  } catch (const std::bad_alloc&) {
    return Report("EOutOfMemory", 0, "Out of memory", argv0);
  } catch (const std::exception& e) {
    return Report(ExceptionClassName(e), 0, e.what(), argv0);
  }
}
