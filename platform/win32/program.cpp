#include "platform/program.h"

#include <windows.h>

namespace {

std::string BaseName(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string ProgramFileName(const char* argv0) {
  char path[32768];
  DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  if (n > 0 && n < sizeof path) return BaseName(std::string(path, n));
  return BaseName(argv0 != nullptr ? argv0 : "mirdax.exe");
}
