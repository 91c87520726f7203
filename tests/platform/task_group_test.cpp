#include "platform/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/fault_injection.h"

namespace {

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
