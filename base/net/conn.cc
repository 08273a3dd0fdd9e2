#include "base/net/conn.h"

namespace tovak::net {

Result<void> Conn::ReadFull(const Context& ctx, std::span<char> buffer) {
  for (size_t filled = 0; filled < buffer.size();) {
    const size_t count = TRY(Read(ctx, buffer.subspan(filled)));
    if (count == 0) return Fail(filled == 0 ? kErrEof : kErrUnexpectedEof);
    filled += count;
  }
  return {};
}

}  // namespace tovak::net
