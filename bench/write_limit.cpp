// How fast one new target file takes data from memory, and what limits it.
//
// usage: mirdax_write_limit DIR [MEBIBYTES [RUNS [VARIANT,...]]]
//   (defaults 1024 MiB, 3 runs, every variant; prints the median of the runs per line)
//
// Writes MEBIBYTES of data held in memory into new files in DIR with N threads (N = 1, 2, 4, 8,
// 15), each thread taking its own contiguous stretch, as a merge's key ranges do, in blocks of B
// bytes (B = 256 KiB, 1 MiB, 4 MiB, 8 MiB), in these variants:
//   plain      one file, each thread pwrites its stretch at its own offsets
//   ftruncate  the same into a file whose size is set first
//   fallocate  the same into a file whose space is reserved first
//   files      N files, one per thread: the page-allocation limit without one inode's lock
//   queue      one file, one writer thread: the N threads copy their stretches into blocks (a
//              bounded pool of 2 N + 2 buffers), the writer pwrites each filled block at its
//              offset and hands the buffer back; no two threads write the file at once
//   queue-fallocate  the same into a file whose space is reserved first
//   one        one thread, one file: the baseline a plain copy has (N = 1 only)
//   one-fallocate    one thread into a file whose space is reserved first, its size left to the
//                    writes, as the program reserves (N = 1 only; every reservation here but the next
//                    keeps the size)
//   one-fallocate-size  the same, the reservation setting the file's size too
// and times `cp` of a file of that size for reference. Times run from the open to the close (no
// flush to the disk: the output of a sort is not flushed either); the files are removed after each
// run, and everything is synced before each, so that no run pays for the dirty pages of another.
// Beside each time it prints the user + system CPU seconds of the run (all threads), which shows
// the time threads spend spinning on the file's lock. A summary table of GB/s by block size ends
// the output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace {

enum class Variant { One, OneFallocate, OneFallocateSize, Plain, Ftruncate, Fallocate, Files, Queue, QueueFallocate };

const Variant kVariants[] = {Variant::One,      Variant::OneFallocate, Variant::OneFallocateSize, Variant::Plain, Variant::Ftruncate,
                             Variant::Fallocate, Variant::Files,        Variant::Queue, Variant::QueueFallocate};

const char* nameOf(Variant v) {
  switch (v) {
    case Variant::Plain: return "plain";
    case Variant::Ftruncate: return "ftruncate";
    case Variant::Fallocate: return "fallocate";
    case Variant::Files: return "files";
    case Variant::Queue: return "queue";
    case Variant::QueueFallocate: return "queue-fallocate";
    case Variant::One: return "one";
    case Variant::OneFallocate: return "one-fallocate";
    case Variant::OneFallocateSize: return "one-fallocate-size";
  }
  return "?";
}

bool reserves(Variant v) {
  return v == Variant::Fallocate || v == Variant::QueueFallocate || v == Variant::OneFallocate ||
         v == Variant::OneFallocateSize;
}

bool queued(Variant v) { return v == Variant::Queue || v == Variant::QueueFallocate; }

bool alone(Variant v) {
  return v == Variant::One || v == Variant::OneFallocate || v == Variant::OneFallocateSize;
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

// The buffers between the producers and the one writer: a pool of empty ones, a queue of filled
// ones. A producer waits for an empty buffer when all are filled, so the pool bounds the memory.
class BlockQueue {
 public:
  struct Block {
    char* data;
    std::size_t size;
    std::uint64_t offset;
  };

  BlockQueue(std::size_t buffers, std::size_t block, unsigned producers) : producers_(producers) {
    for (std::size_t i = 0; i < buffers; ++i) {
      storage_.push_back(std::make_unique<char[]>(block));
      std::memset(storage_.back().get(), 0, block);  // touched before the clock starts
      free_.push_back(storage_.back().get());
    }
  }

  char* TakeEmpty() {
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [&] { return !free_.empty(); });
    char* b = free_.back();
    free_.pop_back();
    return b;
  }

  void PutFilled(const Block& b) {
    {
      std::lock_guard lock(mutex_);
      filled_.push_back(b);
    }
    ready_.notify_one();
  }

  void ProducerDone() {
    {
      std::lock_guard lock(mutex_);
      --producers_;
    }
    ready_.notify_one();
  }

  // The next filled block, or false once every producer is done and none is left.
  bool TakeFilled(Block& b) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !filled_.empty() || producers_ == 0; });
    if (filled_.empty()) return false;
    b = filled_.front();
    filled_.pop_front();
    return true;
  }

  void GiveBack(char* data) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(data);
    }
    emptied_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable emptied_, ready_;
  std::vector<std::unique_ptr<char[]>> storage_;
  std::vector<char*> free_;
  std::deque<Block> filled_;
  unsigned producers_;
};

// The writer of the queued variants: every filled block at its offset, until the producers are
// done. After a failed write it goes on taking blocks, so that no producer waits for ever.
int drainQueue(int fd, BlockQueue& queue) {
  int error = 0;
  BlockQueue::Block b{};
  while (queue.TakeFilled(b)) {
    if (error == 0) {
      for (std::size_t done = 0; done < b.size;) {
        const ssize_t n = ::pwrite(fd, b.data + done, b.size - done, static_cast<off_t>(b.offset + done));
        if (n < 0) {
          if (errno == EINTR) continue;
          error = errno;
          break;
        }
        done += static_cast<std::size_t>(n);
      }
    }
    queue.GiveBack(b.data);
  }
  return error;
}

// A producer of the queued variants: its stretch copied into blocks, as a merge fills its buffer.
void fillQueue(const char* data, std::uint64_t from, std::uint64_t to, std::size_t block, BlockQueue& queue) {
  for (std::uint64_t at = from; at < to;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, to - at));
    char* b = queue.TakeEmpty();
    std::memcpy(b, data + at, n);
    queue.PutFilled({b, n, at});
    at += n;
  }
  queue.ProducerDone();
}

struct Timing {
  double seconds;
  double cpu;  // user + system seconds of every thread
};

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Seconds of one run of a variant; the files it made are removed before it returns.
Timing runOnce(const std::string& dir, const std::vector<char>& data, Variant variant, unsigned threads,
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

  std::unique_ptr<BlockQueue> queue;
  if (queued(variant)) queue = std::make_unique<BlockQueue>(2 * threads + 2, block, threads);

  ::sync();
  const double cpuStart = cpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> fds;
  for (const auto& p : paths) fds.push_back(create(p));
  int setupError = 0;
  if (variant == Variant::Ftruncate && ::ftruncate(fds[0], static_cast<off_t>(size)) != 0) setupError = errno;
  if (reserves(variant)) {
#ifdef __linux__
    // The room only, the size left to the writes (as the program reserves), or the size too.
    const int mode = variant == Variant::OneFallocateSize ? 0 : FALLOC_FL_KEEP_SIZE;
    if (::fallocate(fds[0], mode, 0, static_cast<off_t>(size)) != 0) setupError = errno;
#else
    setupError = ::posix_fallocate(fds[0], 0, static_cast<off_t>(size));
#endif
  }
  std::atomic<int> writeError{0};
  if (setupError == 0 && queue) {
    std::vector<std::jthread> producers;
    for (unsigned i = 0; i < threads; ++i)
      producers.emplace_back([&, i] { fillQueue(data.data(), bounds[i], bounds[i + 1], block, *queue); });
    const int e = drainQueue(fds[0], *queue);
    if (e != 0) writeError = e;
  } else if (setupError == 0) {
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
  const double cpu = cpuSeconds() - cpuStart;
  for (const auto& p : paths) ::unlink(p.c_str());
  if (setupError != 0) fail(std::string("cannot prepare the file for ") + nameOf(variant), setupError);
  if (writeError != 0) fail("cannot write", writeError);
  if (closeError != 0) fail("cannot close", closeError);
  return {std::chrono::duration<double>(stop - start).count(), cpu};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void report(const char* variant, unsigned threads, std::size_t block, std::uint64_t size, double seconds,
            double cpu) {
  std::printf("| %s | %u | %zu KiB | %.3f | %.2f | %.2f |\n", variant, threads, block >> 10, seconds, cpu,
              static_cast<double>(size) / seconds / 1e9);
  std::fflush(stdout);
}

const char kUsage[] = "usage: mirdax_write_limit DIR [MEBIBYTES [RUNS [VARIANT,...]]]\n";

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
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, kUsage);
    return 2;
  }
  const std::string dir = argv[1];
  const std::uint64_t mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  std::vector<Variant> chosen;
  if (argc > 4) {
    const std::string list = std::string(",") + argv[4] + ",";
    for (const Variant v : kVariants)
      if (list.find(std::string(",") + nameOf(v) + ",") != std::string::npos) chosen.push_back(v);
  } else {
    chosen.assign(std::begin(kVariants), std::end(kVariants));
  }
  if (mebibytes == 0 || runs < 1 || chosen.empty()) {
    std::fprintf(stderr, kUsage);
    return 2;
  }
  const std::uint64_t size = mebibytes << 20;
  // Lines of text rather than zeros, every page touched before the clock starts.
  std::vector<char> data(size);
  for (std::uint64_t i = 0; i < size; ++i) data[i] = (i % 64 == 63) ? '\n' : static_cast<char>('a' + i * 7 % 26);

  const unsigned threadCounts[] = {1, 2, 4, 8, 15};
  const std::size_t blocks[] = {256 << 10, 1 << 20, 4 << 20, 8 << 20};
  std::printf("%llu MiB into %s, median of %d runs\n\n", static_cast<unsigned long long>(mebibytes), dir.c_str(),
              runs);
  std::printf("| variant | threads | block | s | CPU s | GB/s |\n|---|---|---|---|---|---|\n");
  // GB/s by variant and thread count, then block size, for the summary.
  std::map<std::pair<int, unsigned>, std::map<std::size_t, double>> rates;
  auto measure = [&](Variant v, unsigned threads, std::size_t block) {
    std::vector<double> t, c;
    for (int r = 0; r < runs; ++r) {
      const Timing got = runOnce(dir, data, v, threads, block);
      t.push_back(got.seconds);
      c.push_back(got.cpu);
    }
    const double seconds = median(t);
    report(nameOf(v), threads, block, size, seconds, median(c));
    rates[{static_cast<int>(v), threads}][block] = static_cast<double>(size) / seconds / 1e9;
  };
  for (const Variant v : chosen)
    for (const std::size_t block : blocks)
      for (const unsigned threads : threadCounts)
        if (!alone(v) || threads == 1) measure(v, threads, block);

  std::printf("\nGB/s by block size (writing threads: the queued variants have one writer beside that many\n"
              "producers)\n\n| variant | threads |");
  for (const std::size_t block : blocks) std::printf(" %zu KiB |", block >> 10);
  std::printf("\n|---|---|");
  for (std::size_t i = 0; i < std::size(blocks); ++i) std::printf("---|");
  std::printf("\n");
  for (const auto& [key, byBlock] : rates) {
    std::printf("| %s | %u |", nameOf(static_cast<Variant>(key.first)), key.second);
    for (const std::size_t block : blocks) std::printf(" %.2f |", byBlock.at(block));
    std::printf("\n");
  }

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
