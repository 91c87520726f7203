// The one place that starts threads. A task group runs tasks on threads of their own and waits
// for all of them before it goes, so no thread outlives the scope that started it. A thread that
// cannot start (too little memory for its stack, a process limit) never ends the program: Spawn
// then runs the task on the calling thread, and TrySpawn says so and leaves the task to the caller.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TaskGroup {
 public:
  TaskGroup() = default;
  // Waits for every task; an error nobody collected with Wait is dropped, which happens only
  // while the owner is unwinding from an error of its own.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs the task on a thread of its own, or here and now when no thread can start. Tasks may
  // spawn further tasks into the same group. An error of the task is kept for Wait.
  void Spawn(std::function<void()> task);
  // Starts the task on a thread of its own; false, with the task not run, when none can start.
  bool TrySpawn(std::function<void()> task);
  // Waits until every task has ended, then raises the error of the earliest-spawned task that
  // failed: the error a run of the same tasks one after another, in spawn order, meets first.
  void Wait();

 private:
  // The task's number in spawn order, taken under the lock.
  std::size_t NextOrder();
  void Run(std::size_t order, const std::function<void()>& task) noexcept;
  bool Start(std::size_t order, const std::shared_ptr<std::function<void()>>& task);
  void JoinAll() noexcept;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::list<std::thread> workers_;
  std::size_t spawned_ = 0;
  std::size_t failedOrder_ = 0;
  std::exception_ptr error_;
};

// Ends a worker loop that a task of worker runs: sets stop under mutex, wakes the loop's waits on
// changed and waits for the task. The loop keeps its errors where its owner finds them; any it
// raised anyway is dropped.
void StopWorkerLoop(std::mutex& mutex, std::condition_variable& changed, bool& stop, TaskGroup& worker) noexcept;

// The number of CPUs the process may run on: those of its affinity mask, which taskset, a
// container's CPU set or a job object narrows, where the machine's count would plan threads that
// have no CPU to run on. The machine's count when the system does not tell; at least 1.
unsigned HardwareThreads() noexcept;
