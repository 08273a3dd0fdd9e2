#include "base/sync/pool.h"

#include <algorithm>
#include <thread>

#include "base/sync/clock.h"

namespace tovak {
namespace {

constexpr Duration kLook = 100us;

}  // namespace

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
  queued_.store(jobs_.size(), std::memory_order_relaxed);
  // A thread that has just finished a job looks for the next a moment before it sleeps, which
  // spares waking one; an idle thread that was woken for an earlier job may not have taken it yet.
  // Each is one thread for one job.
  if (jobs_.size() <= looking_) return true;
  if (jobs_.size() <= looking_ + idle_) {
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

// Waking a sleeping thread costs the one that hands a job over more than the job may take, when
// jobs come thick and fast: a thread that has just finished one looks for the next for a moment,
// without the lock, before it sleeps.
void Pool::lookAMoment(std::unique_lock<std::mutex>& lock) {
  ++looking_;
  lock.unlock();
  const Instant until = SystemClock().Monotonic() + kLook;
  while (queued_.load(std::memory_order_relaxed) == 0 && SystemClock().Monotonic() < until) {
    std::this_thread::yield();
  }
  lock.lock();
  --looking_;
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
    if (jobs_.empty() && !stopping_) lookAMoment(lock);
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
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    lock.unlock();
    job(ctx);
    job = nullptr;
    lock.lock();
  }
}

}  // namespace tovak
