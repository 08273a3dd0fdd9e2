#include "base/http/budget.h"

#include <chrono>

namespace tovak::http {

Budget::Lease::~Lease() {
  if (budget_ != nullptr && held_ > 0) budget_->give(held_);
}

bool Budget::Lease::Grow(size_t bytes, bool wait) {
  if (budget_ == nullptr || bytes == 0) return true;
  if (!budget_->take(bytes, wait)) return false;
  held_ += bytes;
  return true;
}

bool Budget::take(size_t bytes, bool wait) {
  if (bytes_ == 0) return true;
  std::unique_lock lock(mutex_);
  if (bytes > bytes_) return false;
  if (line_.empty() && bytes <= free_) {
    free_ -= bytes;
    return true;
  }
  if (!wait) return false;
  const auto place = line_.insert(line_.end(), bytes);
  const bool taken =
      changed_.wait_for(lock, patience_, [&] { return place == line_.begin() && bytes <= free_; });
  line_.erase(place);
  if (taken) free_ -= bytes;
  // The next in line may fit now, or may be first now.
  changed_.notify_all();
  return taken;
}

void Budget::give(size_t bytes) {
  if (bytes_ == 0) return;
  {
    const std::lock_guard lock(mutex_);
    free_ += bytes;
  }
  changed_.notify_all();
}

}  // namespace tovak::http
