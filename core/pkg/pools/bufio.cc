/*
 * Gathers small reads and writes in a buffer and passes large ones straight through, but only
 * while the buffer is empty, which keeps the bytes in order. Written bytes may wait until Flush,
 * so the last write needs one.
 */
#include "core/pkg/pools/bufio.h"

#include <algorithm>

namespace tovak::pools {

Result<size_t> BufioReader::Read(const Context& ctx, std::span<char> out) {
  if (Buffered() == 0) {
    if (out.size() >= buffer_.size()) return source_->Read(ctx, out);
    // If this fails, neither index has changed and the buffer still counts as empty.
    end_ = TRY(source_->Read(ctx, buffer_));
    start_ = 0;
  }
  size_t size = std::min(out.size(), Buffered());
  std::copy_n(buffer_.data() + start_, size, out.data());
  start_ += size;
  return size;
}

Result<void> BufioReader::ReadFull(const Context& ctx, std::span<char> out) {
  for (size_t done = 0; done < out.size();) {
    size_t size = TRY(Read(ctx, out.subspan(done)));
    // An end before the first byte is an ordinary one; after it, the data was cut short.
    if (size == 0) return Fail(done == 0 ? net::kErrEof : net::kErrUnexpectedEof);
    done += size;
  }
  return {};
}

Result<void> BufioWriter::Write(const Context& ctx, std::string_view data) {
  while (status_ && !data.empty()) {
    if (used_ == 0 && data.size() >= buffer_.size()) {
      return status_ = destination_->Write(ctx, data);
    }
    size_t size = data.copy(buffer_.data() + used_, buffer_.size() - used_);
    data.remove_prefix(size);
    used_ += size;
    if (used_ == buffer_.size()) TRY(Flush(ctx));
  }
  return status_;
}

Result<void> BufioWriter::Flush(const Context& ctx) {
  if (status_ && used_ > 0) {
    // The buffer is emptied before the outcome is known, so its bytes are never sent twice.
    status_ = destination_->Write(ctx, {buffer_.data(), std::exchange(used_, 0)});
  }
  return status_;
}

}  // namespace tovak::pools
