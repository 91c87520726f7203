// A thread's tick runs only on that thread, at most once per period, while its object lives; a
// task group's wait makes it while other threads work.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/task_group.h"
#include "platform/thread_pool.h"
#include "platform/thread_tick.h"

namespace {

using namespace std::chrono_literals;

TEST(ThreadTick, RunsOnItsThreadOnlyAndAtMostOncePerPeriod) {
  int ticks = 0;
  TickIfDue();  // none set: nothing happens
  {
    const ThreadTick tick([&] { ++ticks; }, 20ms);
    TickIfDue();
    EXPECT_EQ(ticks, 0) << "ticked before its period";
    std::this_thread::sleep_for(25ms);
    TickIfDue();
    TickIfDue();
    EXPECT_EQ(ticks, 1);
    std::chrono::milliseconds period{};
    EXPECT_TRUE(TickOnThisThread(&period));
    EXPECT_EQ(period, 20ms);
    std::thread other([] {
      std::chrono::milliseconds none{};
      EXPECT_FALSE(TickOnThisThread(&none));
      TickIfDue();
    });
    other.join();
    {
      int inner = 0;
      const ThreadTick nested([&] { ++inner; }, 1ms);
      std::this_thread::sleep_for(2ms);
      TickIfDue();
      EXPECT_EQ(inner, 1);
    }
    std::this_thread::sleep_for(25ms);
    TickIfDue();
    EXPECT_EQ(ticks, 2) << "the outer tick did not come back after the nested one";
  }
  std::this_thread::sleep_for(25ms);
  TickIfDue();
  EXPECT_EQ(ticks, 2) << "ticked after its object went";
}

TEST(ThreadTick, ATaskGroupsWaitTicksWhileOthersWork) {
  const ThreadPool pool(2);
  std::atomic<bool> release{false};
  int ticks = 0;
  const ThreadTick tick([&] {
    if (++ticks == 3) release = true;
  }, 5ms);
  TaskGroup group;
  // A task that ran here, for want of a thread, would never see a tick: it gives up in time.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  group.Spawn([&] {
    while (!release && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  });
  group.Wait();
  EXPECT_GE(ticks, 3);
}

}  // namespace
