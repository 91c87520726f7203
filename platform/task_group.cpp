#include "platform/task_group.h"

#include <utility>

#include "platform/fault_injection.h"
#include "platform/interrupt.h"

TaskGroup::~TaskGroup() { JoinAll(); }

std::size_t TaskGroup::NextOrder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return spawned_++;
}

void TaskGroup::Run(std::size_t order, const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_ || order < failedOrder_) {
      error_ = std::current_exception();
      failedOrder_ = order;
    }
  }
}

bool TaskGroup::Start(std::size_t order, const std::shared_ptr<std::function<void()>>& task) {
  if (InjectedFault(FaultPoint::Thread) != 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    std::thread& thread = workers_.emplace_back();
    try {
      thread = std::thread([this, order, task] {
        KeepInterruptsFromThisThread();
        Run(order, *task);
      });
    } catch (...) {
      workers_.pop_back();
      throw;
    }
  } catch (...) {
    // std::system_error when the system refuses a thread, std::bad_alloc when there is no
    // memory for its bookkeeping: either way the task is still here for the caller.
    return false;
  }
  return true;
}

void TaskGroup::Spawn(std::function<void()> task) {
  const std::size_t order = NextOrder();
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  // A task that did not start keeps its own place in the spawn order.
  if (!Start(order, shared)) Run(order, *shared);
}

bool TaskGroup::TrySpawn(std::function<void()> task) {
  const std::size_t order = NextOrder();
  return Start(order, std::make_shared<std::function<void()>>(std::move(task)));
}

void TaskGroup::JoinAll() noexcept {
  for (;;) {
    std::thread next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (workers_.empty()) return;
      next = std::move(workers_.front());
      workers_.pop_front();
    }
    next.join();
  }
}

void TaskGroup::Wait() {
  JoinAll();
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void StopWorkerLoop(std::mutex& mutex, std::condition_variable& changed, bool& stop, TaskGroup& worker) noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  changed.notify_all();
  try {
    worker.Wait();
  } catch (...) {
    // Dropped: see above.
  }
}
