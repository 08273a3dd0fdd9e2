// Downloads of large files over links that are slow or break.

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/http/client.h"
#include "base/sync/context.h"

namespace tovak::artifactcache {

// `done` includes what an earlier attempt left; `total` is 0 when the size is unknown.
using Progress = std::function<void(int64_t done, int64_t total)>;

// Fetches `url` into "<destination>.tmp" and renames that when it is complete. A failure leaves the
// partial file for the next call to resume, unless the server has disowned it. Two minutes without
// data end the attempt. A null `client` is one without a time-out.
//
// The content is neither checked nor synced: verify the file before each use.
Result<void> DownloadWithOptions(const Context& ctx, const http::Client* client,
                                 const std::string& url, const std::string& destination,
                                 const Progress& progress, Clock& clock = SystemClock());
Result<void> Download(const Context& ctx, const http::Client* client, const std::string& url,
                      const std::string& destination);

// How much of `destination` earlier attempts have fetched.
int64_t PartialSize(const std::string& destination);

// In lower-case hexadecimal, which is also how `expected` must be written.
Result<std::string> SHA256(const Context& ctx, const std::string& path);
Result<void> VerifySHA256(const Context& ctx, const std::string& path, std::string_view expected);

}  // namespace tovak::artifactcache
