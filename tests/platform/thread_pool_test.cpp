#include "platform/thread_pool.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/native_thread.h"
#include "platform/task_group.h"

namespace {

// Counts the threads that end: each thread that touched it counts once, as it exits.
std::atomic<int> exited{0};
struct ExitNote {
  bool touched = false;
  ~ExitNote() {
    if (touched) ++exited;
  }
};
thread_local ExitNote tExit;

TEST(ThreadPool, ItsThreadsWaitIdleAndAreGoneWithIt) {
  // A job's pool, and the pool a group makes for itself where no pool is current.
  for (const bool jobPool : {true, false}) {
    SCOPED_TRACE(jobPool ? "a job's pool" : "a group's own pool");
    exited = 0;
    std::set<std::thread::id> threads;
    std::mutex mutex;
    {
      std::optional<ThreadPool> pool;
      if (jobPool) pool.emplace(3);
      TaskGroup tasks;
      for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 12; ++i) {
          tasks.Spawn([&] {
            tExit.touched = true;
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
          });
        }
        tasks.Wait();
      }
      threads.erase(std::this_thread::get_id());
      EXPECT_FALSE(threads.empty());
      EXPECT_EQ(exited, 0) << "an idle thread waits for the next task";
      if (pool) {
        EXPECT_LE(threads.size(), std::size_t{pool->Limit()});
      }
    }
    EXPECT_EQ(exited, static_cast<int>(threads.size())) << "every thread of the pool has ended";
  }
}

TEST(ThreadPool, ATaskWithADeepStackRuns) {
  static_assert(ThreadPool::kStackBytes >= std::size_t{160} << 10,
                "the suites' tasks fit in 48 KiB, and this test's frames in 128 KiB");
  // Frames of 4 KiB, 32 deep: 128 KiB of stack, well beyond what any of the program's tasks
  // was seen to take. A stack too small for it ends the test with a crash.
  struct Deep {
    static int Use(int depth) {
      volatile char frame[4096];
      std::memset(const_cast<char*>(frame), depth, sizeof frame);
      return frame[depth % sizeof frame] + (depth == 0 ? 0 : Use(depth - 1));
    }
  };
  ThreadPool pool(2);
  TaskGroup tasks;
  std::atomic<int> sum{0};
  std::thread::id ranOn;
  tasks.Spawn([&] {
    ranOn = std::this_thread::get_id();
    sum = Deep::Use(31);
  });
  tasks.Wait();
  EXPECT_NE(ranOn, std::this_thread::get_id()) << "the task ran on a pool thread";
  EXPECT_EQ(sum, 31 * 32 / 2);
}

// The largest stack a pool thread may reserve. Wine reserves 1 MiB for a stack asked for 256 KiB:
// there, what a pool thread must not get is the stack of a thread started without a size, the
// executable's default.
std::size_t MostStackBytes() {
#ifdef _WIN32
  const auto* image = reinterpret_cast<const char*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  return std::max<std::size_t>(ThreadPool::kStackBytes, headers->OptionalHeader.SizeOfStackReserve - 1);
#else
  return ThreadPool::kStackBytes;
#endif
}

// A stack larger than the pool's size would fit one CPU's threads in an address-space limit and not
// fifteen: the size is read back from a thread started as the pool starts its own, and from a pool
// thread, on any number of CPUs.
TEST(ThreadPool, AThreadsStackIsNoLargerThanThePoolsSize) {
  struct Seen {
    std::size_t bytes = 0;
    static void Read(void* seen) { static_cast<Seen*>(seen)->bytes = CurrentThreadStackBytes(); }
  };
  Seen own;
  NativeThread* thread = StartNativeThread(&Seen::Read, &own, ThreadPool::kStackBytes);
  ASSERT_NE(thread, nullptr);
  JoinNativeThread(thread);
  if (own.bytes == 0) GTEST_SKIP() << "the system does not tell a thread's stack size";
  EXPECT_GE(own.bytes, ThreadPool::kStackBytes / 2) << "the size read back is not the stack's";
  const std::size_t most = MostStackBytes();
  EXPECT_LE(own.bytes, most);

  ThreadPool pool(2);
  TaskGroup tasks;
  Seen pooled;
  std::thread::id ranOn;
  tasks.Spawn([&] {
    ranOn = std::this_thread::get_id();
    Seen::Read(&pooled);
  });
  tasks.Wait();
  ASSERT_NE(ranOn, std::this_thread::get_id()) << "the task ran on a pool thread";
  EXPECT_LE(pooled.bytes, most);
}

TEST(ThreadPool, KeepsRoomForTheWorkerLoopsBesideTheCpus) {
  for (const unsigned cpus : {0u, 1u, 8u}) {
    const ThreadPool pool(cpus);
    EXPECT_EQ(pool.Limit(), std::max(cpus, 1u) + ThreadPool::kLongLivedThreads) << "cpus " << cpus;
  }
}

}  // namespace
