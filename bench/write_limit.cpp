// How fast one new target file takes data from memory, and what limits it.
//
// usage: mirdax_write_limit DIR [MEBIBYTES [RUNS]]
//   (defaults 1024 MiB, 3 runs; prints the median of the runs per line)
//
// Writes MEBIBYTES of data held in memory into new files in DIR with N threads (N = 1, 2, 4, 8,
// 15), each thread writing its own contiguous stretch by pwrite in blocks of B bytes (B = 256 KiB,
// 1 MiB, 4 MiB), in these variants:
//   plain      one file, pwrite only
//   ftruncate  one file whose size is set first
//   fallocate  one file whose space is reserved first
//   files      N files, one per thread: the page-allocation limit without one inode's lock
//   one        one thread, one file: the baseline a plain copy has
// and times `cp` of a file of that size for reference. Times run from the open to the close (no
// flush to the disk: the output of a sort is not flushed either); the files are removed after each
// run, and everything is synced before each, so that no run pays for the dirty pages of another.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

enum class Variant { Plain, Ftruncate, Fallocate, Files, One };

const char* nameOf(Variant v) {
  switch (v) {
    case Variant::Plain: return "plain";
    case Variant::Ftruncate: return "ftruncate";
    case Variant::Fallocate: return "fallocate";
    case Variant::Files: return "files";
    case Variant::One: return "one";
  }
  return "?";
}

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

int create(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create " + path, errno);
  return fd;
}

// Writes data[from, to) at the same offsets less `base`, in blocks of `block` bytes; 0 or an errno.
int writeStretch(int fd, const char* data, std::uint64_t from, std::uint64_t to, std::uint64_t base,
                 std::size_t block) {
  for (std::uint64_t at = from; at < to;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, to - at));
    const ssize_t done = ::pwrite(fd, data + at, n, static_cast<off_t>(at - base));
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    at += static_cast<std::uint64_t>(done);
  }
  return 0;
}

// Seconds of one run of a variant; the files it made are removed before it returns.
double runOnce(const std::string& dir, const std::vector<char>& data, Variant variant, unsigned threads,
               std::size_t block) {
  const std::uint64_t size = data.size();
  std::vector<std::string> paths;
  if (variant == Variant::Files) {
    for (unsigned i = 0; i < threads; ++i) paths.push_back(dir + "/write-limit." + std::to_string(i) + ".tmp");
  } else {
    paths.push_back(dir + "/write-limit.tmp");
  }
  // Stretch boundaries on whole pages, so that no two threads share one.
  std::vector<std::uint64_t> bounds;
  for (unsigned i = 0; i <= threads; ++i) bounds.push_back(i == threads ? size : size * i / threads / 4096 * 4096);

  ::sync();
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> fds;
  for (const auto& p : paths) fds.push_back(create(p));
  int setupError = 0;
  if (variant == Variant::Ftruncate && ::ftruncate(fds[0], static_cast<off_t>(size)) != 0) setupError = errno;
  if (variant == Variant::Fallocate) {
#ifdef __linux__
    if (::fallocate(fds[0], 0, 0, static_cast<off_t>(size)) != 0) setupError = errno;
#else
    setupError = ::posix_fallocate(fds[0], 0, static_cast<off_t>(size));
#endif
  }
  std::atomic<int> writeError{0};
  if (setupError == 0) {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i) {
      const bool own = variant == Variant::Files;
      const int fd = own ? fds[i] : fds[0];
      const std::uint64_t base = own ? bounds[i] : 0;
      workers.emplace_back([&, fd, base, i] {
        const int e = writeStretch(fd, data.data(), bounds[i], bounds[i + 1], base, block);
        if (e != 0) writeError = e;
      });
    }
  }  // the workers join here
  int closeError = 0;
  for (const int fd : fds)
    if (::close(fd) != 0) closeError = errno;
  const auto stop = std::chrono::steady_clock::now();
  for (const auto& p : paths) ::unlink(p.c_str());
  if (setupError != 0) fail(std::string("cannot prepare the file for ") + nameOf(variant), setupError);
  if (writeError != 0) fail("cannot write", writeError);
  if (closeError != 0) fail("cannot close", closeError);
  return std::chrono::duration<double>(stop - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const char* variant, unsigned threads, std::size_t block, std::uint64_t size, double seconds) {
  std::printf("| %s | %u | %zu KiB | %.3f | %.2f |\n", variant, threads, block >> 10, seconds,
              static_cast<double>(size) / seconds / 1e9);
  std::fflush(stdout);
}

// Seconds of `cp SOURCE TARGET`.
double timeCp(const std::string& source, const std::string& target) {
  ::sync();
  const char* argv[] = {"cp", source.c_str(), target.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int e = ::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  if (e != 0) fail("cannot start cp", e);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) fail("cannot wait for cp", errno);
  const auto stop = std::chrono::steady_clock::now();
  ::unlink(target.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
  return std::chrono::duration<double>(stop - start).count();
}

int run(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: mirdax_write_limit DIR [MEBIBYTES [RUNS]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::uint64_t mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  if (mebibytes == 0 || runs < 1) {
    std::fprintf(stderr, "usage: mirdax_write_limit DIR [MEBIBYTES [RUNS]]\n");
    return 2;
  }
  const std::uint64_t size = mebibytes << 20;
  // Lines of text rather than zeros, every page touched before the clock starts.
  std::vector<char> data(size);
  for (std::uint64_t i = 0; i < size; ++i) data[i] = (i % 64 == 63) ? '\n' : static_cast<char>('a' + i * 7 % 26);

  const unsigned threadCounts[] = {1, 2, 4, 8, 15};
  const std::size_t blocks[] = {256 << 10, 1 << 20, 4 << 20};
  std::printf("%llu MiB into %s, median of %d runs\n\n", static_cast<unsigned long long>(mebibytes), dir.c_str(),
              runs);
  std::printf("| variant | threads | block | s | GB/s |\n|---|---|---|---|---|\n");
  auto measure = [&](Variant v, unsigned threads, std::size_t block) {
    std::vector<double> t;
    for (int r = 0; r < runs; ++r) t.push_back(runOnce(dir, data, v, threads, block));
    report(nameOf(v), threads, block, size, median(t));
  };
  for (const std::size_t block : blocks) measure(Variant::One, 1, block);
  for (const Variant v : {Variant::Plain, Variant::Ftruncate, Variant::Fallocate, Variant::Files})
    for (const std::size_t block : blocks)
      for (const unsigned threads : threadCounts) measure(v, threads, block);

  // cp of a file of the same size, its source in the page cache as a sort's input would be.
  const std::string source = dir + "/write-limit-source.tmp";
  const std::string target = dir + "/write-limit-copy.tmp";
  {
    const int fd = create(source);
    const int e = writeStretch(fd, data.data(), 0, size, 0, 1 << 20);
    ::close(fd);
    if (e != 0) {
      ::unlink(source.c_str());
      fail("cannot write " + source, e);
    }
  }
  std::vector<double> t;
  try {
    for (int r = 0; r < runs; ++r) t.push_back(timeCp(source, target));
  } catch (...) {
    ::unlink(source.c_str());
    throw;
  }
  ::unlink(source.c_str());
  const double cp = median(t);
  std::printf("\ncp: %.3f s, %.2f GB/s\n", cp, static_cast<double>(size) / cp / 1e9);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mirdax_write_limit: %s\n", e.what());
    return 1;
  }
}
