#include "base/http/takers.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "base/time/time.h"

namespace tovak::http {

namespace {

// How many take at once, and how many newcomers they may have handed on to the door at once: each
// holds its descriptor until the door sees to it.
constexpr size_t kThreads = 2;
constexpr size_t kMostHandedOn = 16;
// How long a taker waits for a newcomer before it leaves.
constexpr std::chrono::milliseconds kPatience = 1s;

}  // namespace

void ReportClosed(const std::exception& failure) {
  std::fputs(fmt::format("http: a newcomer was closed: {}\n", failure.what()).c_str(), stderr);
}

Takers::Takers(const net::Listener& listener, Door door)
    : listener_(listener), door_(std::move(door)) {}

void Takers::Start() {
  if (ending_.load(std::memory_order_acquire) || at_work_.load(std::memory_order_acquire) > 0) {
    return;
  }
  joinLeft();
  if (!end_) end_ = os::Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!end_) return;
  for (size_t count = 0; count < kThreads; ++count) {
    at_work_.fetch_add(1, std::memory_order_acq_rel);
    try {
      threads_.emplace_back([this] { take(); });
    } catch (const std::system_error&) {
      at_work_.fetch_sub(1, std::memory_order_acq_rel);
      break;
    }
  }
}

void Takers::Stop() {
  {
    const std::lock_guard lock(mutex_);
    ending_.store(true, std::memory_order_release);
  }
  taken_.notify_all();
  if (threads_.empty()) return;
  const uint64_t one = 1;
  (void)write(end_.get(), &one, sizeof one);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void Takers::take() {
  std::array<pollfd, 2> watched{{{listener_.fd(), POLLIN, 0}, {end_.get(), POLLIN, 0}}};
  while (!ending_.load(std::memory_order_acquire)) {
    const int ready = poll(watched.data(), watched.size(), static_cast<int>(kPatience.count()));
    if (ready < 0 && errno == EINTR) continue;
    // Nothing came for a while: the door takes what comes itself, until it needs help again.
    if (ready <= 0 || watched[1].revents != 0) break;
    while (!ending_.load(std::memory_order_acquire)) {
      std::string address;
      os::Fd accepted = listener_.TakeWaiting(address);
      if (!accepted) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        // The queue is empty, or the listener is gone (the door sees that too, and stops).
        if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) break;
        // Short of descriptors or memory: the door makes way, if it can, on its own thread; this
        // one waits a moment, or until they stop.
        (void)poll(&watched[1], 1, static_cast<int>(kShortOfDescriptors.count()));
        break;
      }
      try {
        net::Socket socket(std::move(accepted));
        std::string peer = door_.peer_of(address);
        if (door_.refuses(peer)) {
          door_.refuse(socket);
        } else {
          handOn(std::move(socket), std::move(address), std::move(peer));
        }
      } catch (const std::exception& failure) {
        ReportClosed(failure);
      }
    }
  }
  at_work_.fetch_sub(1, std::memory_order_acq_rel);
  door_.post([this] { joinLeft(); });
}

void Takers::joinLeft() {
  // Each leaves only once it has nothing more to do here, so the wait is short.
  if (at_work_.load(std::memory_order_acquire) > 0) return;
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void Takers::handOn(net::Socket socket, std::string address, std::string peer) {
  std::unique_lock lock(mutex_);
  taken_.wait(lock, [this] {
    return handed_on_.size() < kMostHandedOn || ending_.load(std::memory_order_acquire);
  });
  if (ending_.load(std::memory_order_acquire)) {
    lock.unlock();
    return door_.refuse(socket);
  }
  handed_on_.push_back({std::move(socket), std::move(address), std::move(peer)});
  // The first of a batch asks the door to look; the others join it until it does.
  if (handed_on_.size() == 1) door_.post([this] { welcomeHandedOn(); });
}

void Takers::welcomeHandedOn() {
  std::vector<Newcomer> handed;
  {
    const std::lock_guard lock(mutex_);
    handed.swap(handed_on_);
  }
  taken_.notify_all();
  for (Newcomer& newcomer : handed) {
    try {
      door_.welcome(std::move(newcomer));
    } catch (const std::exception& failure) {
      ReportClosed(failure);
    }
  }
}

}  // namespace tovak::http
