#include "platform/task_group.h"

#include <chrono>

#include "platform/thread_tick.h"

#include <utility>

#include "platform/fault_injection.h"
#include "platform/thread_pool.h"

TaskGroup::TaskGroup() = default;

TaskGroup::~TaskGroup() {
  try {
    Wait();
  } catch (...) {
    // Dropped: see the header.
  }
}

std::size_t TaskGroup::NextOrder() {
  std::lock_guard<std::mutex> lock(mutex_);
  return spawned_++;
}

void TaskGroup::Run(std::size_t order, std::function<void()>& task) noexcept {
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

ThreadPool& TaskGroup::Pool() {
  std::lock_guard<std::mutex> lock(mutex_);
  ThreadPool* current = ThreadPool::Current();
  // The task about to go out counts from here on, so that no other spawn moves the group away
  // from the pool it goes to.
  if (out_++ != 0 || (pool_ != nullptr && (pool_ == current || (current == nullptr && pool_ == own_.get())))) {
    return *pool_;
  }
  try {
    if (current == nullptr) {
      // A part used on its own, as in a test of that part: a pool for the group's lifetime.
      if (!own_) own_.reset(new ThreadPool(HardwareThreads(), false));
      current = own_.get();
    }
  } catch (...) {
    --out_;
    throw;
  }
  pool_ = current;
  return *pool_;
}

void TaskGroup::Release(ThreadPool& pool) noexcept {
  std::lock_guard<std::mutex> lock(pool.mutex_);
  // The count goes last: once it reads 0, no thread touches the group any more.
  if (out_ == 1) changed_.notify_all();
  --out_;
}

std::function<void()> TaskGroup::Job(ThreadPool& pool, std::size_t order, std::function<void()> task) {
  return [this, &pool, order, task = std::move(task)]() mutable noexcept {
    NoteTaskStart();
    Run(order, task);
    NoteTaskEnd();
    // The task's captures go while the group is sure to be there.
    task = nullptr;
    Release(pool);
  };
}

void TaskGroup::Spawn(std::function<void()> task) {
  const std::size_t order = NextOrder();
  if (InjectedFault(FaultPoint::Thread) != 0) {
    Run(order, task);
    return;
  }
  ThreadPool& pool = Pool();
  std::function<void()> job;
  try {
    job = Job(pool, order, std::move(task));
  } catch (...) {
    Release(pool);
    throw;
  }
  std::unique_lock<std::mutex> lock(pool.mutex_);
  const ThreadPool::Start start = pool.StartLocked(job, true);
  if (start == ThreadPool::Start::Started) return;
  if (start == ThreadPool::Start::Busy) {
    try {
      pool.queue_.push_back({this, std::move(job)});
      changed_.notify_all();
      return;
    } catch (...) {
      // No room to queue it: it runs here, as when no thread can start.
    }
  }
  // A task that did not start keeps its own place in the spawn order.
  lock.unlock();
  job();
}

bool TaskGroup::TrySpawn(std::function<void()> task) {
  const std::size_t order = NextOrder();
  if (InjectedFault(FaultPoint::Thread) != 0) return false;
  ThreadPool* pool = nullptr;
  try {
    pool = &Pool();
    std::function<void()> job = Job(*pool, order, std::move(task));
    std::lock_guard<std::mutex> lock(pool->mutex_);
    if (pool->StartLocked(job, false) == ThreadPool::Start::Started) return true;
  } catch (...) {
    // No memory for the group's own pool or the task's bookkeeping: no thread either.
  }
  if (pool != nullptr) Release(*pool);
  return false;
}

void TaskGroup::Wait() {
  // With no task out, the group's pool may be gone with the job that made it.
  if (out_ != 0) {
    ThreadPool* pool;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pool = pool_;
    }
    std::unique_lock<std::mutex> lock(pool->mutex_);
    for (;;) {
      auto queued = pool->queue_.begin();
      while (queued != pool->queue_.end() && queued->owner != this) ++queued;
      if (queued != pool->queue_.end()) {
        // A task that found no thread runs on the thread that waits for it, so that a wait never
        // waits on a task nobody can take.
        std::function<void()> job = std::move(queued->job);
        pool->queue_.erase(queued);
        ThreadPool::RunUnlocked(lock, job);
        continue;
      }
      if (out_ == 0) break;
      // The thread that draws the progress keeps doing so while others work for it.
      std::chrono::milliseconds period;
      if (!TickOnThisThread(&period)) {
        changed_.wait(lock);
      } else if (changed_.wait_for(lock, period) == std::cv_status::timeout) {
        lock.unlock();
        TickIfDue();
        lock.lock();
      }
    }
  }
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
