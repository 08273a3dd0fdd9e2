// Threads that take jobs in turn, started as they are needed and let go when idle.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "base/sync/task_group.h"
#include "base/time/time.h"

namespace tovak {

// Runs each job handed to it on one of its threads: an idle one if there is one, else a new one,
// up to `most`; beyond that a job waits for a thread to finish the one before. A thread that finds
// no job for `linger` goes, unless it is one of the `kept` that stay. A job that throws ends its
// thread, which the task group reports, and the pool starts another for what waits.
//
// `shrunk`, if given, is called by the last thread to go when the pool is back to its kept threads
// and no job waits, outside the lock: the moment to give back what the threads that went had used
// (os::ReturnFreeMemory), which the C library would otherwise keep for good.
class Pool {
 public:
  using Job = std::move_only_function<void(const Context&)>;

  Pool(size_t most, size_t kept = 0, Duration linger = 2s, std::function<void()> shrunk = {});
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Runs what waits, then joins every thread.
  ~Pool();

  // False, taking nothing, when no thread is left to run it: none could be started and none runs.
  bool Run(Job job);

  // Threads that are alive, at a job or idle.
  size_t threads() const;

 private:
  void work(const Context& ctx);
  // Starts a thread if a job waits for one and the bound allows; under the lock.
  bool grow(std::unique_lock<std::mutex>& lock);

  const size_t most_;
  const size_t kept_;
  const Duration linger_;
  const std::function<void()> shrunk_;
  mutable std::mutex mutex_;
  std::condition_variable more_;
  std::deque<Job> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
  TaskGroup tasks_;
};

}  // namespace tovak
