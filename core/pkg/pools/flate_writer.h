#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/pkg/pools/free_list.h"

struct z_stream_s;

namespace tovak::pools {

// Reuses deflate (RFC 1951) compressors, whose state is large. Safe for any thread.
class FlateWriterPool {
 public:
  // A level that is not from -1 to 9 is the default, -1.
  explicit FlateWriterPool(int level = -1) : level_(level >= -1 && level <= 9 ? level : -1) {}

  // One whole deflate stream, for data below 2 GiB.
  std::string Compress(std::string_view data);

 private:
  using Compressor = std::shared_ptr<z_stream_s>;
  Compressor borrow();

  int level_;
  FreeList<Compressor> idle_;
};

}  // namespace tovak::pools
