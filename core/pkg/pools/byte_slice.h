#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/pkg/pools/free_list.h"

namespace tovak::pools {

// Buffers of one size, for any thread. A buffer comes with whatever its last user left in it.
class SizedByteSlicePool {
 public:
  explicit SizedByteSlicePool(size_t buffer_size) : buffer_size_(buffer_size) {}

  std::vector<char> Get() {
    std::vector<char> buffer = idle_.Take().value_or(std::vector<char>());
    buffer.resize(buffer_size_);
    return buffer;
  }

  // A buffer of another capacity is dropped.
  void Put(std::vector<char> buffer) {
    if (buffer.capacity() == buffer_size_) idle_.Give(std::move(buffer));
  }

  void WithBuffer(const std::function<void(std::span<char>)>& use) {
    std::vector<char> buffer = Get();
    use(buffer);
    Put(std::move(buffer));
  }

 private:
  size_t buffer_size_;
  FreeList<std::vector<char>> idle_;
};

}  // namespace tovak::pools
