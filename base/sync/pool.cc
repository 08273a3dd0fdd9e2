#include "base/sync/pool.h"

#include <algorithm>

namespace tovak {

Pool::Pool(size_t most, size_t kept, Duration linger, std::function<void()> shrunk)
    : most_(std::max<size_t>(most, 1)), kept_(kept), linger_(linger), shrunk_(std::move(shrunk)) {}

Pool::~Pool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  more_.notify_all();
  tasks_.Wait();
}

bool Pool::Run(Job job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // An idle thread that was woken for an earlier job may not have taken it yet: each is one thread
  // for one job.
  if (jobs_.size() <= idle_) {
    lock.unlock();
    more_.notify_one();
    return true;
  }
  if (grow(lock) || threads_ > 0) return true;
  jobs_.pop_back();
  return false;
}

size_t Pool::threads() const {
  const std::lock_guard lock(mutex_);
  return threads_;
}

bool Pool::grow(std::unique_lock<std::mutex>& lock) {
  if (threads_ >= most_) return false;
  ++threads_;
  // A thread is counted before it starts, so that two jobs never start one each for a single
  // idle place; the lock is let go meanwhile, since starting a thread takes a while.
  lock.unlock();
  const bool started = tasks_.Go([this](const Context& ctx) { work(ctx); }).has_value();
  lock.lock();
  if (!started) --threads_;
  return started;
}

void Pool::work(const Context& ctx) {
  std::unique_lock lock(mutex_);
  // Whatever ends this thread, a job it threw included, leaves its place to another.
  const Defer gone([&] {
    if (!lock.owns_lock()) lock.lock();
    --threads_;
    const bool orphaned = jobs_.size() > idle_;
    if (orphaned && !stopping_) grow(lock);
    if (shrunk_ && !stopping_ && threads_ == kept_ && jobs_.empty()) {
      lock.unlock();
      shrunk_();
    }
  });
  while (true) {
    if (jobs_.empty()) {
      if (stopping_) return;
      ++idle_;
      const bool came = more_.wait_for(lock, linger_, [&] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!came && threads_ > kept_) return;
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job(ctx);
    job = nullptr;
    lock.lock();
  }
}

}  // namespace tovak
