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
  return Go(ctx, std::move(task), SIZE_MAX);
}

std::optional<CancelContext> TaskGroup::Go(const Context& ctx, Task task, size_t most) {
  CancelContext own = ctx.WithCancel();
  // All that the task needs is allocated before it is listed, so that what could fail then fails
  // with nothing to undo; and a task that is not listed after all is dropped outside the lock.
  std::list<Running> listed;
  listed.push_back({.ctx = own, .task = std::move(task)});
  const Iterator self = listed.begin();
  auto start = std::make_unique<Start>(this, self);
  {
    std::unique_lock lock(mutex_);
    while (alive() >= most && !cancelled_) {
      if (ctx.Done()) return std::nullopt;
      reap(ended_);
      if (alive() < most) break;
      if (ended_.empty()) {
        // Looked at again now and then, for `ctx`.
        ++waiting_;
        ended_one_.wait_for(lock, 100ms);
        --waiting_;
        continue;
      }
      // The longest ended is about to be gone, if it is not already.
      const pthread_t gone = ended_.front();
      ended_.erase(ended_.begin());
      ++joining_;
      lock.unlock();
      pthread_join(gone, nullptr);
      lock.lock();
      if (--joining_ == 0 && running_.empty()) idle_.notify_all();
      if (waiting_ > 0) ended_one_.notify_all();
    }
    if (cancelled_) return std::nullopt;
    running_.splice(running_.end(), listed, self);
  }
  if (pthread_t thread; pthread_create(&thread, nullptr, &TaskGroup::run, start.get()) != 0) {
    const std::lock_guard lock(mutex_);
    listed.splice(listed.end(), running_, self);
    if (running_.empty() && joining_ == 0) idle_.notify_all();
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
// thread comes next, or by Wait(). It joins them outside the lock, since that may give back their
// stacks to the system.
void TaskGroup::finish(Iterator self) {
  std::vector<pthread_t> ended;
  {
    const std::lock_guard lock(mutex_);
    ended.swap(ended_);
    joining_ += ended.size();
  }
  const size_t taken = ended.size();
  reap(ended);
  const std::lock_guard lock(mutex_);
  joining_ -= taken;
  ended_.insert(ended_.end(), ended.begin(), ended.end());
  ended_.push_back(pthread_self());
  running_.erase(self);
  if (waiting_ > 0) ended_one_.notify_all();
  if (running_.empty() && joining_ == 0) idle_.notify_all();
}

void TaskGroup::reap(std::vector<pthread_t>& ended) {
  std::erase_if(ended, [](pthread_t thread) { return pthread_tryjoin_np(thread, nullptr) == 0; });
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
  const std::lock_guard one_joiner(join_mutex_);
  std::unique_lock lock(mutex_);
  while (true) {
    idle_.wait(lock, [this] { return running_.empty() && joining_ == 0; });
    if (ended_.empty()) return;
    const std::vector<pthread_t> ended = std::exchange(ended_, {});
    joining_ += ended.size();
    lock.unlock();
    for (const pthread_t thread : ended) pthread_join(thread, nullptr);
    lock.lock();
    joining_ -= ended.size();
  }
}

size_t TaskGroup::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

void TaskGroup::OnException(void (*report)(std::string_view)) { report_exception = report; }

}  // namespace tovak
