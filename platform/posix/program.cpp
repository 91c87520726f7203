#include "platform/program.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include "platform/file_system.h"

std::string ProgramFileName(const char* argv0, const std::string& name) {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return ExtractFileName(std::string(path, static_cast<std::size_t>(n)));
  return ExtractFileName(argv0 != nullptr ? argv0 : name);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

void PrepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
#ifdef M_ARENA_MAX
  // The sort allocates nothing per record: two arenas serve its few threads' allocations.
  ::mallopt(M_ARENA_MAX, 2);
#endif
}
