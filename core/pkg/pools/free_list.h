#pragma once

#include <optional>
#include <vector>

#include "base/sync/guarded.h"

namespace tovak::pools {

// Objects that await reuse, for any thread. Bounded, so that a burst does not hold memory for good.
template <typename T>
class FreeList {
 public:
  std::optional<T> Take() {
    auto idle = idle_.Lock();
    if (idle->empty()) return std::nullopt;
    T item = std::move(idle->back());
    idle->pop_back();
    return item;
  }

  void Give(T item) {
    auto idle = idle_.Lock();
    if (idle->size() < kMaxIdle) idle->push_back(std::move(item));
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  Guarded<std::vector<T>> idle_;
};

}  // namespace tovak::pools
