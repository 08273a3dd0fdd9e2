// The two ends between which archives are streamed.

#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace tovak::archive {

inline constexpr size_t kChunkSize = 64 << 10;
inline constexpr ErrorKind kErrTruncated{"unexpected EOF"};

// Fills the start of a buffer and returns how much; 0 is the end.
using Source = std::move_only_function<Result<size_t>(std::span<char> buffer)>;
// Takes all of the data or fails. To cancel a long copy, fail here.
using Sink = std::function<Result<void>(std::string_view data)>;

// Fails as "open <path>: ...", its reads as "read <path>: ...".
Result<Source> FileSource(const std::string& path);
Source StringSource(std::string data);
// Appends to `out`, and fails rather than let it grow beyond `limit` bytes.
Sink StringSink(std::string& out, size_t limit = std::string::npos);

// Moves everything across and returns the number of bytes.
Result<uint64_t> Copy(Source& from, const Sink& to);

}  // namespace tovak::archive
