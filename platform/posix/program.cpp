#include "platform/program.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

namespace {

// A closed standard descriptor is the lowest free number: the first file the run opened (the lock
// file, an input, a temporary file) would take it and be read or written as that stream. Each is
// held on /dev/null in the direction that makes the stream's own use fail: standard input opened
// for writing and standard output for reading fail their read and write with "Bad file descriptor";
// standard error, which carries reports only, is written into nothing.
void HoldClosedStandardDescriptors() {
  constexpr int kFlags[] = {O_WRONLY, O_RDONLY, O_WRONLY};
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower number is open by now, so the open takes this one.
    const int held = ::open("/dev/null", kFlags[descriptor]);
    if (held == descriptor) continue;
    if (held >= 0 && ::dup2(held, descriptor) == descriptor) {
      ::close(held);
      continue;
    }
    const int error = errno;
    // No report can be trusted to reach its stream yet: one line to standard error if it is
    // there, and the run ends before it opens anything.
    const std::string message = std::string("Cannot open file \"/dev/null\": ") + std::strerror(error) + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(1);
  }
}

}  // namespace

void PrepareProcess() {
  HoldClosedStandardDescriptors();
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
#ifdef M_ARENA_MAX
  // The sort allocates nothing per record: one arena serves every thread's few allocations. A
  // second arena reserves 64 MiB of address space once a thread takes it, which under an
  // address-space limit is what made a job on many CPUs fail where one CPU's job passed.
  ::mallopt(M_ARENA_MAX, 1);
#endif
}
