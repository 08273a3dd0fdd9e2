// Buffered reading and writing of connections. A reader or writer serves one thread at a time.

#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/net/conn.h"
#include "core/pkg/pools/byte_slice.h"

namespace tovak::pools {

class BufioReader {
 public:
  BufioReader(net::Conn& source, std::vector<char> buffer)
      : source_(&source), buffer_(std::move(buffer)) {}

  // Both as those of net::Conn.
  Result<size_t> Read(const Context& ctx, std::span<char> out);
  Result<void> ReadFull(const Context& ctx, std::span<char> out);
  // What can be read without touching the connection.
  size_t Buffered() const { return end_ - start_; }

  std::vector<char> Release() && { return std::move(buffer_); }

 private:
  net::Conn* source_;
  std::vector<char> buffer_;
  size_t start_ = 0, end_ = 0;
};

// After a failure nobody knows how much was sent, so every later call fails in the same way.
class BufioWriter {
 public:
  BufioWriter(net::Conn& destination, std::vector<char> buffer)
      : destination_(&destination), buffer_(std::move(buffer)) {}

  Result<void> Write(const Context& ctx, std::string_view data);
  Result<void> Flush(const Context& ctx);
  size_t Buffered() const { return used_; }

  std::vector<char> Release() && { return std::move(buffer_); }

 private:
  net::Conn* destination_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  Result<void> status_;
};

// Only the memory is reused, so what Get hands out is always fresh. Put drops unread and unflushed
// bytes. Safe for any thread.
template <typename Buffered>
class BufioPool {
 public:
  explicit BufioPool(size_t buffer_size = 4096) : buffers_(buffer_size) {}

  Buffered Get(net::Conn& conn) { return Buffered(conn, buffers_.Get()); }
  void Put(Buffered used) { buffers_.Put(std::move(used).Release()); }

 private:
  SizedByteSlicePool buffers_;
};

using BufioReaderPool = BufioPool<BufioReader>;
using BufioWriterPool = BufioPool<BufioWriter>;

}  // namespace tovak::pools
