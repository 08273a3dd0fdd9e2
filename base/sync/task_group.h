#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/sync/context.h"

namespace tovak {

// Owns threads. Declare it as the last member of a class, so that its tasks are cancelled and
// joined before anything they use is destroyed. Finished threads are released as they go, so a
// group may start any number over its life.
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
    std::thread thread;
  };
  void finish(std::list<Running>::iterator self);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Running> running_;
  std::thread last_finished_;
  std::mutex join_mutex_;
  bool cancelled_ = false;
};

}  // namespace tovak
