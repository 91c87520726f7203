#include "platform/task_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/fault_injection.h"
#include "platform/thread_pool.h"

namespace {

// Not a time limit: a hang becomes a failure instead of a stuck suite.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread_([this, what] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, std::chrono::minutes(2), [this] { return done_; })) {
            std::fprintf(stderr, "hung: %s\n", what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

// Something to wait for across threads: a task that must not end before another has run.
class Flag {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }
  void WaitSet() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

TEST(TaskGroup, RunsEveryTaskAndTheirOwnSpawnsBeforeWaitReturns) {
  std::atomic<int> done{0};
  TaskGroup tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.Spawn([&] {
      tasks.Spawn([&] { ++done; });
      ++done;
    });
  }
  tasks.Wait();
  EXPECT_EQ(done, 16);
}

// The threads that are inside a task at once, each counted once however deeply its tasks nest
// (a thread that waits runs queued tasks inside its own).
struct LiveThreads {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::mutex mutex;
  std::set<std::thread::id> seen;

  void Enter(int& depth) {
    if (depth++ == 0) {
      const int live = ++now;
      int was = most;
      while (live > was && !most.compare_exchange_weak(was, live)) {
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    seen.insert(std::this_thread::get_id());
  }
  void Leave(int& depth) {
    if (--depth == 0) --now;
  }
};

thread_local int tTaskDepth = 0;

// A tree of tasks: each spawns fanout more into its own group and waits for them, so every
// level waits while the pool is saturated by the levels above it.
void SpawnTree(LiveThreads& live, std::atomic<int>& leaves, int depth, int fanout) {
  live.Enter(tTaskDepth);
  if (depth == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++leaves;
  } else {
    TaskGroup tasks;
    for (int i = 0; i < fanout; ++i) tasks.Spawn([&, depth, fanout] { SpawnTree(live, leaves, depth - 1, fanout); });
    tasks.Wait();
  }
  live.Leave(tTaskDepth);
}

TEST(TaskGroup, NestedSpawningKeepsToTheCpusAndFinishesOnASaturatedPool) {
  for (const unsigned cpus : {1u, 2u, 4u}) {
    SCOPED_TRACE("cpus " + std::to_string(cpus));
    const Watchdog watchdog("nested spawning on a saturated pool");
    ThreadPool pool(cpus);
    LiveThreads live;
    std::atomic<int> leaves{0};
    // 4^4 leaves, far more tasks than threads, every level waiting for the one below.
    SpawnTree(live, leaves, 4, 4);
    EXPECT_EQ(leaves, 256) << "every nested task ran";
    EXPECT_LE(live.most, static_cast<int>(cpus) + 1) << "threads in tasks: the pool's share of the CPUs and the caller";
    EXPECT_LE(pool.Threads(), pool.Limit());
    EXPECT_LE(live.seen.size(), std::size_t{pool.Limit()} + 1) << "each task ran on a pool thread or the caller";
  }
}

TEST(TaskGroup, ASaturatedPoolRunsTheQueuedTaskOnTheWaitingThread) {
  const Watchdog watchdog("a task waiting for a queued one");
  ThreadPool pool(1);
  TaskGroup tasks;
  Flag queuedRan;
  std::thread::id queuedOn;
  // Holds the pool's one share of the CPUs until the next task has run: that one can only run
  // where the group is waited for.
  tasks.Spawn([&] { queuedRan.WaitSet(); });
  tasks.Spawn([&] {
    queuedOn = std::this_thread::get_id();
    queuedRan.Set();
  });
  tasks.Wait();
  EXPECT_EQ(queuedOn, std::this_thread::get_id());
}

TEST(TaskGroup, TrySpawnGetsAThreadNowOrFalseAndSpawnStillRuns) {
  const Watchdog watchdog("worker loops filling the pool");
  ThreadPool pool(1);
  Flag release;
  TaskGroup loops;
  std::atomic<int> started{0};
  for (unsigned i = 0; i < pool.Limit(); ++i) {
    EXPECT_TRUE(loops.TrySpawn([&] {
      ++started;
      release.WaitSet();
    })) << "loop " << i << " of a pool with room for " << pool.Limit();
  }
  bool ran = false;
  EXPECT_FALSE(loops.TrySpawn([&] { ran = true; })) << "every thread there may be is taken";
  EXPECT_EQ(pool.Threads(), pool.Limit());

  // A task meanwhile waits for no loop: its group's Wait runs it.
  TaskGroup tasks;
  std::thread::id ranOn;
  tasks.Spawn([&] { ranOn = std::this_thread::get_id(); });
  tasks.Wait();
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  release.Set();
  loops.Wait();
  EXPECT_FALSE(ran) << "a refused loop is left to the caller, not queued";
  EXPECT_EQ(started, static_cast<int>(pool.Limit()));
}

TEST(TaskGroup, TasksRunOnThePoolCurrentWhereTheyAreSpawned) {
  TaskGroup tasks;  // outlives both jobs
  for (int job = 0; job < 2; ++job) {
    ThreadPool pool(2);
    ThreadPool* seen = nullptr;
    ThreadPool* nested = nullptr;
    tasks.Spawn([&] {
      seen = ThreadPool::Current();
      TaskGroup inner;
      inner.Spawn([&] { nested = ThreadPool::Current(); });
      inner.Wait();
    });
    tasks.Wait();
    EXPECT_EQ(seen, &pool) << "job " << job;
    EXPECT_EQ(nested, &pool) << "a task's own groups use its pool, job " << job;
  }
  EXPECT_EQ(ThreadPool::Current(), nullptr) << "a pool is current only while it is there";
  ThreadPool* own = nullptr;
  tasks.Spawn([&] { own = ThreadPool::Current(); });
  tasks.Wait();
  EXPECT_NE(own, nullptr) << "with no pool current, a group runs its tasks on one of its own";
}

TEST(TaskGroup, WaitRaisesTheErrorOfTheEarliestSpawnedFailedTask) {
  TaskGroup tasks;
  std::atomic<bool> earlyMayFail{false};
  tasks.Spawn([] {});
  tasks.Spawn([&] {
    // Fails last in time, but was spawned first of the failing ones.
    while (!earlyMayFail) std::this_thread::yield();
    throw std::runtime_error("second task");
  });
  tasks.Spawn([&] {
    earlyMayFail = true;
    throw std::runtime_error("third task");
  });
  try {
    tasks.Wait();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "second task");
  }
  tasks.Wait();  // the error was handed over once
}

TEST(TaskGroup, TheEarliestSpawnedErrorWinsHoweverThePoolRunsTheTasks) {
  // One CPU queues nearly every task (run by Wait in spawn order), many run them side by side,
  // the later ones failing first in time.
  for (const unsigned cpus : {1u, 3u, 16u}) {
    SCOPED_TRACE("cpus " + std::to_string(cpus));
    ThreadPool pool(cpus);
    TaskGroup tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.Spawn([i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(8 - i));
        if (i == 2 || i == 5) throw std::runtime_error("task " + std::to_string(i));
      });
    }
    try {
      tasks.Wait();
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "task 2");
    }
  }
}

TEST(TaskGroup, AThreadThatCannotStartRunsItsTaskInlineOrIsReported) {
  ArmFault(FaultPoint::Thread, 1, 1);
  TaskGroup tasks;
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  tasks.Spawn([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, caller) << "a task whose thread failed runs at once on the caller";

  ArmFault(FaultPoint::Thread, 1, 1);
  bool ran = false;
  EXPECT_FALSE(tasks.TrySpawn([&] { ran = true; }));
  EXPECT_FALSE(ran) << "TrySpawn leaves the task to the caller";
  DisarmFaults();

  ArmFault(FaultPoint::Thread, 1, 1);
  tasks.Spawn([] { throw std::runtime_error("inline failure"); });
  DisarmFaults();
  EXPECT_THROW(tasks.Wait(), std::runtime_error) << "an inline task's error is kept for Wait too";
}

TEST(TaskGroup, DestructorWaitsForTasksStillRunning) {
  std::atomic<bool> finished{false};
  {
    TaskGroup tasks;
    tasks.Spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

}  // namespace
