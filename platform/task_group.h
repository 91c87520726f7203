// The face of the one place that starts threads (platform/thread_pool.h). A task group runs tasks
// on the threads of the job's pool and waits for all of them before it goes, so no task outlives
// the scope that spawned it. A thread that cannot start (too little memory for its stack, a
// process limit) never ends the program: Spawn then runs the task on the calling thread, and
// TrySpawn says so and leaves the task to the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/thread_pool.h"

class TaskGroup {
 public:
  TaskGroup();
  // Waits for every task; an error nobody collected with Wait is dropped, which happens only
  // while the owner is unwinding from an error of its own.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs the task on a thread of the pool. When every thread the pool may have is busy, the task
  // waits in the group for the next free one or for Wait, which runs it on the waiting thread;
  // when no thread can start, it runs here and now. Tasks may spawn further tasks into the same
  // group. An error of the task is kept for Wait.
  void Spawn(std::function<void()> task);
  // Starts the task, a long-lived worker loop, on a thread of the pool now; false, with the task
  // not run, when none is free and none can start. Such a task never waits for a thread.
  bool TrySpawn(std::function<void()> task);
  // Waits until every task has ended, running those still waiting for a thread, then raises the
  // error of the earliest-spawned task that failed: the error a run of the same tasks one after
  // another, in spawn order, meets first. A thread with a tick (platform/thread_tick.h) makes it
  // while it waits.
  void Wait();

 private:
  // The task's number in spawn order, taken under the lock.
  std::size_t NextOrder();
  void Run(std::size_t order, std::function<void()>& task) noexcept;
  // The pool the next task goes to, counted out on it: the current one, else the group's own. It
  // changes only while no task of the group is out, so that a group outliving one job serves the
  // next.
  ThreadPool& Pool();
  // Counts a task of the pool's back in.
  void Release(ThreadPool& pool) noexcept;
  // The task with its group's bookkeeping, as a pool thread or Wait runs it.
  std::function<void()> Job(ThreadPool& pool, std::size_t order, std::function<void()> task);

  std::mutex mutex_;
  // Guarded by mutex_.
  ThreadPool* pool_ = nullptr;
  std::unique_ptr<ThreadPool> own_;
  std::size_t spawned_ = 0;
  std::size_t failedOrder_ = 0;
  std::exception_ptr error_;
  // Tasks handed to the pool and not ended, queued ones too: changed under the pool's mutex,
  // read bare to see whether the group has anything out on its pool at all.
  std::atomic<std::size_t> out_{0};
  // Under the pool's mutex: a task of the group ended or was queued.
  std::condition_variable changed_;
};

// Ends a worker loop that a task of worker runs: sets stop under mutex, wakes the loop's waits on
// changed and waits for the task. The loop keeps its errors where its owner finds them; any it
// raised anyway is dropped.
void StopWorkerLoop(std::mutex& mutex, std::condition_variable& changed, bool& stop, TaskGroup& worker) noexcept;

// The number of CPUs the process may run on: those of its affinity mask, which taskset, a
// container's CPU set or a job object narrows, where the machine's count would plan threads that
// have no CPU to run on. The machine's count when the system does not tell; at least 1.
unsigned HardwareThreads() noexcept;
