/*
 * Compresses each input in a single zlib call, on a stream borrowed from the free list and reset
 * before it returns there.
 */
#include "core/pkg/pools/flate_writer.h"

#define ZLIB_CONST
#include <zlib.h>

namespace tovak::pools {

FlateWriterPool::Compressor FlateWriterPool::borrow() {
  if (auto idle = idle_.Take()) return *idle;
  Compressor stream(new z_stream{}, [](z_stream* owned) {
    deflateEnd(owned);
    delete owned;
  });
  // Negative window bits give raw deflate, without zlib's header and checksum.
  if (deflateInit2(stream.get(), level_, Z_DEFLATED, -MAX_WBITS, /*memLevel=*/8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  return stream;
}

std::string FlateWriterPool::Compress(std::string_view data) {
  Compressor stream = borrow();
  // With room for the worst case, one call with Z_FINISH can complete the stream.
  std::string out(deflateBound(stream.get(), data.size()), '\0');
  stream->next_in = reinterpret_cast<const Bytef*>(data.data());
  stream->avail_in = static_cast<uInt>(data.size());
  stream->next_out = reinterpret_cast<Bytef*>(out.data());
  stream->avail_out = static_cast<uInt>(out.size());
  deflate(stream.get(), Z_FINISH);
  // Has to come before the reset, which sets total_out to zero.
  out.resize(stream->total_out);
  deflateReset(stream.get());
  idle_.Give(std::move(stream));
  return out;
}

}  // namespace tovak::pools
