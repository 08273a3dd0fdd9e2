/*
 * Provides file and string ends for streaming, and the loop that pulls chunks from a source and
 * pushes them into a sink.
 */
#include "base/archive/stream.h"

#include <vector>

#include "base/os/file.h"

namespace tovak::archive {

Result<Source> FileSource(const std::string& path) {
  auto file = TRY(os::File::Open(path));
  return [file = std::move(file)](std::span<char> buffer) mutable { return file.Read(buffer); };
}

Source StringSource(std::string data) {
  return [data = std::move(data), done = size_t{0}](std::span<char> buffer) mutable {
    // Copies at most what is left, so reads past the end keep returning 0.
    size_t size = data.copy(buffer.data(), buffer.size(), done);
    done += size;
    return Result<size_t>(size);
  };
}

Sink StringSink(std::string& out, size_t limit) {
  return [&out, limit](std::string_view data) -> Result<void> {
    // Checked before appending, so a refused chunk leaves `out` as it was. `out` must outlive the
    // sink.
    if (out.size() + data.size() > limit) return Fail("content is larger than {} bytes", limit);
    out += data;
    return {};
  };
}

Result<uint64_t> Copy(Source& from, const Sink& to) {
  std::vector<char> buffer(kChunkSize);
  uint64_t total = 0;
  while (size_t size = TRY(from(buffer))) {
    TRY(to({buffer.data(), size}));
    total += size;
  }
  return total;
}

}  // namespace tovak::archive
