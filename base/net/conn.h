// A stream of bytes to a peer: a socket, or TLS on top of another Conn.

#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/error/error.h"
#include "base/sync/context.h"

namespace tovak::net {

// Marks every failure to look up, connect, read or write.
inline constexpr ErrorKind kErrNetwork{"network error"};
// Marks those that ran out of time, be it their own limit or the context's deadline.
inline constexpr ErrorKind kErrTimeout{"i/o timeout"};
inline constexpr ErrorKind kErrEof{"EOF"};
inline constexpr ErrorKind kErrUnexpectedEof{"unexpected EOF"};

// One thread may read while another writes. A deadline is a context:
// conn.Read(ctx.WithTimeout(90s), buffer). A read that was cut short this way loses nothing, and
// may be tried again.
class Conn {
 public:
  virtual ~Conn() = default;

  // Waits for at least one byte. Returns 0 at the end of the stream.
  virtual Result<size_t> Read(const Context& ctx, std::span<char> buffer) = 0;
  // Writes everything.
  virtual Result<void> Write(const Context& ctx, std::string_view data) = 0;
  // Tells the peer that nothing more will come. Reading goes on.
  virtual Result<void> CloseWrite(const Context& ctx) = 0;
  // Returns once something has arrived or the peer has closed, and consumes nothing.
  virtual Result<void> WaitReadable(const Context& ctx, std::optional<Duration> timeout) = 0;
  // Whether a read would be served at once from what has come in already, with no call to the
  // system: lets a copier gather the records of a TLS session into one write.
  virtual bool Buffered() { return false; }

  // Fills the buffer. Fails with kErrEof if the stream ends before its first byte, and with
  // kErrUnexpectedEof if later.
  Result<void> ReadFull(const Context& ctx, std::span<char> buffer);
};

}  // namespace tovak::net
