#include "base/sync/task_group.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <vector>

namespace tovak {
namespace {

void (*report_exception)(std::string_view) = [](std::string_view what) {
  std::fputs(fmt::format("task failed: {}\n", what).c_str(), stderr);
};

// Takes the task by value, so that what it captured is gone before it counts as finished.
void runGuarded(TaskGroup::Task task, const Context& ctx) {
  try {
    task(ctx);
  } catch (const std::exception& exception) {
    report_exception(exception.what());
  }
}

}  // namespace

std::optional<CancelContext> TaskGroup::Go(const Context& ctx, Task task) {
  CancelContext own = ctx.WithCancel();
  std::lock_guard lock(mutex_);
  if (cancelled_) return std::nullopt;
  auto self = running_.insert(running_.end(), {own, {}});
  try {
    self->thread = std::thread([this, self, task = std::move(task)]() mutable {
      runGuarded(std::move(task), self->ctx);
      finish(self);
    });
  } catch (const std::system_error&) {
    running_.erase(self);
    return std::nullopt;
  }
  return own;
}

// A thread cannot join itself, so each one that ends joins the one that ended before it.
void TaskGroup::finish(std::list<Running>::iterator self) {
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(last_finished_, std::move(self->thread));
    running_.erase(self);
    if (running_.empty()) idle_.notify_all();
  }
  if (previous.joinable()) previous.join();
}

void TaskGroup::Cancel() {
  std::vector<CancelContext> contexts;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    for (const Running& task : running_) contexts.push_back(task.ctx);
  }
  for (const CancelContext& ctx : contexts) ctx.Cancel();
}

void TaskGroup::Wait() {
  std::lock_guard one_joiner(join_mutex_);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_.empty(); });
  std::thread last = std::move(last_finished_);
  lock.unlock();
  if (last.joinable()) last.join();
}

size_t TaskGroup::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void TaskGroup::OnException(void (*report)(std::string_view)) { report_exception = report; }

}  // namespace tovak
