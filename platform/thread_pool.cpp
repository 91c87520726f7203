#include "platform/thread_pool.h"

#include <utility>

#include "platform/interrupt.h"
#include "platform/native_thread.h"

namespace {

thread_local ThreadPool* tCurrent = nullptr;

}  // namespace

struct ThreadPool::Worker {
  ThreadPool* pool = nullptr;
  NativeThread* thread = nullptr;
  // Guarded by the pool's mutex_: the job handed over, and whether it is a task.
  std::function<void()> job;
  bool task = false;
  std::condition_variable wake;
};

ThreadPool::ThreadPool(unsigned cpus) : ThreadPool(cpus, true) {}

ThreadPool::ThreadPool(unsigned cpus, bool makeCurrent)
    : taskLimit_(cpus == 0 ? 1 : cpus),
      limit_(taskLimit_ + kLongLivedThreads),
      current_(makeCurrent),
      previous_(tCurrent) {
  // Room for every thread up front: a thread once started is always kept for its join.
  workers_.reserve(limit_);
  idle_.reserve(limit_);
  if (current_) tCurrent = this;
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Worker* w : idle_) w->wake.notify_one();
    idle_.clear();
  }
  // No thread starts once stopping_ is set, so workers_ holds still.
  for (const auto& w : workers_) JoinNativeThread(w->thread);
  if (current_) tCurrent = previous_;
}

ThreadPool* ThreadPool::Current() noexcept { return tCurrent; }

unsigned ThreadPool::Threads() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<unsigned>(workers_.size());
}

ThreadPool::Start ThreadPool::StartLocked(std::function<void()>& job, bool task) {
  if (stopping_) return Start::Refused;
  if (task && runningTasks_ >= taskLimit_) return Start::Busy;
  if (!idle_.empty()) {
    Worker* w = idle_.back();
    idle_.pop_back();
    w->job = std::move(job);
    w->task = task;
    runningTasks_ += task;
    w->wake.notify_one();
    return Start::Started;
  }
  if (workers_.size() >= limit_) return Start::Busy;
  std::unique_ptr<Worker> w;
  try {
    w = std::make_unique<Worker>();
  } catch (...) {
    return Start::Refused;
  }
  w->pool = this;
  w->job = std::move(job);
  w->task = task;
  // The thread waits for mutex_ before it looks at its job.
  w->thread = StartNativeThread(&ThreadPool::Enter, w.get(), kStackBytes);
  if (w->thread == nullptr) {
    job = std::move(w->job);
    return Start::Refused;
  }
  runningTasks_ += task;
  workers_.push_back(std::move(w));
  return Start::Started;
}

void ThreadPool::Enter(void* worker) {
  auto& self = *static_cast<Worker*>(worker);
  self.pool->Loop(self);
}

void ThreadPool::RunUnlocked(std::unique_lock<std::mutex>& lock, std::function<void()>& job) {
  lock.unlock();
  job();
  job = nullptr;
  lock.lock();
}

void ThreadPool::Loop(Worker& self) noexcept {
  tCurrent = this;
  KeepInterruptsFromThisThread();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::function<void()> job;
    if (self.job) {
      job = std::exchange(self.job, nullptr);
    } else if (!queue_.empty() && runningTasks_ < taskLimit_) {
      // A free thread takes the earliest task that found none before it waits.
      job = std::move(queue_.front().job);
      queue_.pop_front();
      self.task = true;
      ++runningTasks_;
    } else if (stopping_) {
      return;
    } else {
      idle_.push_back(&self);
      self.wake.wait(lock, [&] { return self.job || stopping_; });
      continue;
    }
    // A job raises nothing: a task keeps its error for its group.
    RunUnlocked(lock, job);
    runningTasks_ -= self.task;
    self.task = false;
  }
}
