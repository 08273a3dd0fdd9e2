// gzip, streamed or in one piece.

#pragma once

#include <string>
#include <string_view>

#include "base/archive/stream.h"

namespace tovak::archive {

// The decompressed content of `compressed`, which may hold several members. The header is read at
// once and fails as "gzip: invalid header", or "EOF" when there is nothing. Later reads deliver
// what is sound and then fail as "unexpected EOF" or "gzip: <fault>".
Result<Source> GunzipSource(Source compressed);
// Compresses all of `plain` into `to`.
Result<void> GzipCopy(Source& plain, const Sink& to);

std::string Gzip(std::string_view plain);
// Fails when the content is larger than `limit`.
Result<std::string> Gunzip(std::string_view compressed, size_t limit = 256 << 20);

}  // namespace tovak::archive
