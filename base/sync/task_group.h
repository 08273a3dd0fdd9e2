#pragma once

#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/sync/context.h"

namespace tovak {

// Owns threads. Declare it as the last member of a class, so that its tasks are cancelled and
// joined before anything they use is destroyed. A thread whose task has ended exits at once,
// waiting for no other, and is joined by the group soon after, so a group may start any number over
// its life and holds no more threads than run tasks, and the few that are exiting.
class TaskGroup {
 public:
  using Task = std::move_only_function<void(const Context&)>;

  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Stop(); }

  // Runs `task` on a thread of its own, under a context that is done when `ctx` is or the group is
  // cancelled. Returns that context, with which this one task can be cancelled; or none, the task
  // not having run, when the group is cancelled already or the system has no thread to give.
  std::optional<CancelContext> Go(const Context& ctx, Task task);
  std::optional<CancelContext> Go(Task task) { return Go(Context(), std::move(task)); }
  // As Go(), but first waits while `most` of the group's threads are alive: at their tasks, or
  // ended and not yet gone. None, the task not having run, if `ctx` is done meanwhile.
  std::optional<CancelContext> Go(const Context& ctx, Task task, size_t most);

  // Cancels every task and refuses new ones, for good. Does not wait, so a task may call it.
  void Cancel();
  // Joins every task, also those started meanwhile. Not to be called from one of them.
  void Wait();
  void Stop() {
    Cancel();
    Wait();
  }

  size_t running() const;

  // An exception ends only the task it escapes from, and is reported here: by default on standard
  // error. To be set before the first task starts.
  static void OnException(void (*report)(std::string_view what));

 private:
  struct Running {
    CancelContext ctx;
    Task task;
  };
  using Iterator = std::list<Running>::iterator;
  struct Start {
    TaskGroup* group;
    Iterator self;
  };
  static void* run(void* self);
  void finish(Iterator self);
  // Joins, without waiting, those of `ended` that are gone by now, and leaves the others.
  static void reap(std::vector<pthread_t>& ended);
  size_t alive() const { return running_.size() + ended_.size() + joining_; }

  mutable std::mutex mutex_;
  // No task is at work, and nobody joins a thread outside the lock.
  std::condition_variable idle_;
  // A task has ended, or a thread was joined.
  std::condition_variable ended_one_;
  std::list<Running> running_;
  // Their tasks have ended; each thread is gone, or about to be.
  std::vector<pthread_t> ended_;
  // Threads taken from ended_ by whoever joins them.
  size_t joining_ = 0;
  size_t waiting_ = 0;  // In Go() for fewer threads.
  std::mutex join_mutex_;
  bool cancelled_ = false;
};

}  // namespace tovak
