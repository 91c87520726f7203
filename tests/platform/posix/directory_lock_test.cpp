// The lock file of a directory on POSIX goes with its lock: its holder removes the name while it
// still holds the lock. Were the lock let go first, a waiting run could take the lock of the old
// file while a third run created a new one under the name and locked that: two runs in one
// directory. The system reports the two steps, in the order they happen, to a watch on the file.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/directory_lock.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace {

// A watch on one file that tells what became of it: its name removed (the link count changes)
// or its last descriptor closed.
class FileWatch {
 public:
  explicit FileWatch(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, path.c_str(), IN_ATTRIB | IN_CLOSE);
  }
  ~FileWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  bool IsOn() const { return fd_ >= 0 && watch_ >= 0; }

  // What has happened to the file so far, in order.
  std::vector<std::string> Steps() {
    std::vector<std::string> steps;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_ATTRIB) steps.emplace_back("name removed");
        if (event->mask & IN_CLOSE) steps.emplace_back("closed");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return steps;
  }

 private:
  int fd_;
  int watch_ = -1;
};

struct LetGo {
  const char* description;
  void (*letGo)(DirectoryLock& lock);
};

void PrintTo(const LetGo& way, std::ostream* out) { *out << way.description; }

const LetGo kWaysToLetGo[] = {
    {"release", [](DirectoryLock& lock) { lock.Release(); }},
    {"the lock goes", [](DirectoryLock& lock) { DirectoryLock gone = std::move(lock); }},
    {"another lock takes its place", [](DirectoryLock& lock) { lock = DirectoryLock(); }},
};

class PosixDirectoryLock : public testing::TestWithParam<LetGo> {};

TEST_P(PosixDirectoryLock, TheNameOfTheLockFileIsRemovedWhileTheLockIsStillHeld) {
  ScratchDir dir;
  const std::string path = dir.File("$Mirdax.lck");
  DirectoryLock lock = DirectoryLock::Acquire(path, [] {});
  FileWatch watch(path);
  ASSERT_TRUE(watch.IsOn()) << std::strerror(errno);

  GetParam().letGo(lock);

  EXPECT_FALSE(FileExists(path));
  // The lock goes with the last descriptor of the file, so the name must be gone before it.
  EXPECT_EQ(watch.Steps(), (std::vector<std::string>{"name removed", "closed"}));
}

INSTANTIATE_TEST_SUITE_P(WaysToLetGo, PosixDirectoryLock, testing::ValuesIn(kWaysToLetGo),
                         [](const testing::TestParamInfo<LetGo>& info) { return TestName(info.param.description); });

}  // namespace
