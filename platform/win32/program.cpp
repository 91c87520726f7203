#include "platform/program.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/file_system.h"
#include "platform/win32/wide.h"

std::string ProgramFileName(const char* argv0, const std::string& name) {
  std::wstring path(32768, L'\0');
  const DWORD room = static_cast<DWORD>(path.size());
  DWORD n = ::GetModuleFileNameW(nullptr, path.data(), room);
  if (n > 0 && n < room) return ExtractFileName(Narrow(path.substr(0, n)));
  return ExtractFileName(argv0 != nullptr ? argv0 : name + ".exe");
}

// The narrow argv of the C runtime holds the arguments in the ANSI code page, where a name
// outside it has already turned into question marks.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

// A write to a closed pipe fails with an error here; there is no signal to turn off.
void PrepareProcess() {}
