// The memory that the requests of one server may hold at once. Private to this folder.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "base/time/time.h"

namespace tovak::http {

// Bytes shared by all requests of a server. Whoever needs more than is free waits in line for a
// while, and does without when nothing frees in time.
class Budget {
 public:
  // 0 bytes is no bound.
  Budget(size_t bytes, Duration patience) : bytes_(bytes), free_(bytes), patience_(patience) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // One request's share, which it gives back when dropped.
  class Lease {
   public:
    explicit Lease(Budget* budget) : budget_(budget) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    // Takes `bytes` more. False, taking nothing, when they are not free in time, or never could be.
    bool Grow(size_t bytes, bool wait = true);
    size_t held() const { return held_; }

   private:
    Budget* const budget_;  // None: no bound.
    size_t held_ = 0;
  };

 private:
  bool take(size_t bytes, bool wait);
  void give(size_t bytes);

  const size_t bytes_;
  size_t free_;
  const Duration patience_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Those that wait, first come first served, so that a large request is not passed by small ones
  // for ever.
  std::list<size_t> line_;
};

}  // namespace tovak::http
