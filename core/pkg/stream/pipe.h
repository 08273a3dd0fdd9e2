// Joins two connections.

#pragma once

#include <cstdint>

#include "base/net/conn.h"
#include "core/pkg/pools/byte_slice.h"

namespace tovak::stream {

using BufferPool = pools::SizedByteSlicePool;

// Of 32 KiB buffers.
BufferPool& DefaultBufferPool();

struct CopyResult {
  Result<void> status;  // An orderly end of the source is a success.
  int64_t bytes_written = 0;
};

struct PipeReport {
  bool b_to_a_first = false;  // Which direction ended first.
  CopyResult b_to_a;
  CopyResult a_to_b;
  Result<void> status;  // That of the direction that ended first, unless it is an end of stream.
};

// Copies both ways until one way ends, which ends the other: there is no half-close. Both peers
// have then been told of the end, and the connections are fit only to be dropped.
PipeReport PipeBufferReported(const Context& ctx, net::Conn& a, net::Conn& b,
                              BufferPool& pool = DefaultBufferPool());

bool IsEOF(const Error& error);

}  // namespace tovak::stream
