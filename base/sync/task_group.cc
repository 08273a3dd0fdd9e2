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
  reap();
  auto self = running_.insert(running_.end(), {.ctx = own, .task = std::move(task)});
  // Its entry is whole before the thread can use it: finishing takes the lock held here.
  auto start = std::make_unique<Start>(this, self);
  if (pthread_create(&self->thread, nullptr, &TaskGroup::run, start.get()) != 0) {
    running_.erase(self);
    return std::nullopt;
  }
  (void)start.release();
  return own;
}

void* TaskGroup::run(void* arg) {
  const Start start = *std::unique_ptr<Start>(static_cast<Start*>(arg));
  runGuarded(std::move(start.self->task), start.self->ctx);
  start.group->finish(start.self);
  return nullptr;
}

// A thread cannot join itself, nor wait for another to exit without perhaps waiting for long: each
// one that ends joins those that have exited already, and leaves itself to be joined by whichever
// thread comes next, or by Wait().
void TaskGroup::finish(Iterator self) {
  std::lock_guard lock(mutex_);
  reap();
  ended_.push_back(self->thread);
  running_.erase(self);
  if (running_.empty()) idle_.notify_all();
}

void TaskGroup::reap() {
  std::erase_if(ended_, [](pthread_t thread) { return pthread_tryjoin_np(thread, nullptr) == 0; });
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
  while (true) {
    idle_.wait(lock, [this] { return running_.empty(); });
    if (ended_.empty()) return;
    const std::vector<pthread_t> ended = std::exchange(ended_, {});
    lock.unlock();
    for (const pthread_t thread : ended) pthread_join(thread, nullptr);
    lock.lock();
  }
}

size_t TaskGroup::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void TaskGroup::OnException(void (*report)(std::string_view)) { report_exception = report; }

}  // namespace tovak
