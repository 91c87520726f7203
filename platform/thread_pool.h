// The threads of a job. A thread starts when a task finds none free, once, with a stack sized to
// the program's tasks; an idle thread waits for the next task; never more are alive at once than
// the CPUs and a fixed few for the long-lived worker loops, so that an address-space limit that
// fits a job on one CPU fits it on all. Every thread is joined when the pool goes. TaskGroup is
// the pool's face: the rest of the program spawns tasks and meets the pool only where a job
// makes it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

class TaskGroup;

class ThreadPool {
 public:
  // Threads beside the CPUs' for the long-lived worker loops (each open RecordWriter's worker,
  // the merge-ahead loop), which wait on their owners far more than they run: a merge's target
  // and a run being written, the merge ahead, and one to spare.
  static constexpr unsigned kLongLivedThreads = 4;
  // The stack each thread reserves. The whole unit and end-to-end suites pass with threads of
  // 48 KiB (and of 128 KiB): the tasks keep their buffers on the heap, and their deepest frames
  // are a merge's cursors and a writer's calls into the system. Over five times that leaves a
  // clear margin for what the suites do not reach. Sanitizers' frames and bookkeeping need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr std::size_t kStackBytes = std::size_t{4} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  static constexpr std::size_t kStackBytes = std::size_t{4} << 20;
#else
  static constexpr std::size_t kStackBytes = std::size_t{256} << 10;
#endif
#else
  static constexpr std::size_t kStackBytes = std::size_t{256} << 10;
#endif

  // A pool for a job on that many CPUs: its tasks run on at most cpus threads at once, its
  // threads number at most cpus + kLongLivedThreads. The pool is current for the calling thread
  // until it goes, when the one current before is current again.
  explicit ThreadPool(unsigned cpus);
  // Joins every thread. Each task has ended by then: every TaskGroup waits for its own.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The pool whose tasks this thread's TaskGroups run on: the one this thread made last, or the
  // one the thread belongs to; null when there is none.
  static ThreadPool* Current() noexcept;

  // The most threads alive at once, and how many are alive now.
  unsigned Limit() const noexcept { return limit_; }
  unsigned Threads();

 private:
  friend class TaskGroup;
  struct Worker;
  struct Queued {
    const TaskGroup* owner;
    std::function<void()> job;
  };
  enum class Start { Started, Busy, Refused };

  // A TaskGroup's own pool, where no pool is current: not made current.
  ThreadPool(unsigned cpus, bool makeCurrent);
  // Under mutex_: hands the job to an idle thread, else to a new one, and leaves it untouched when
  // neither is there: Busy when the pool is at its limit, Refused when the system refused a
  // thread. A task counts against the CPUs' share; a worker loop only against the limit.
  Start StartLocked(std::function<void()>& job, bool task);
  static void Enter(void* worker);
  void Loop(Worker& self) noexcept;
  // Runs job (a pool thread's, or one a group's Wait took from the queue) with the pool's mutex,
  // which lock holds, let go, and lets go of what the job holds before taking it again: neither
  // a task nor what it captured may run under the pool's lock.
  static void RunUnlocked(std::unique_lock<std::mutex>& lock, std::function<void()>& job);

  const unsigned taskLimit_;
  const unsigned limit_;
  const bool current_;
  ThreadPool* const previous_;
  std::mutex mutex_;
  // Guarded by mutex_ (and the TaskGroups' counts and waits on this pool are too).
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> idle_;
  // Tasks that found no thread, earliest first; their group's Wait, or the next free thread, runs them.
  std::list<Queued> queue_;
  unsigned runningTasks_ = 0;
  bool stopping_ = false;
};
