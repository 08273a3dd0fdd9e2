/*
 * Turns a request and its content, either bytes in memory or a file on disk, into a reply. Both
 * ways of serving make an entity tag and pass it with the total size to negotiate, which settles
 * the headers and returns the byte range to write. An empty range means that no body follows, as
 * after 304, 416 or a HEAD request.
 */
#include "base/http/static_files.h"

#include <algorithm>

#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::http {
namespace {

// Keys are in lower case with their dot, since ContentTypeOf lowers the extension and compares for
// equality: an upper-case key would never match.
constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
};

constexpr size_t kPieceSize = 64 << 10;

struct Range {
  uint64_t begin = 0, end = 0;  // Empty when it cannot be satisfied.
};

// None for anything but one well-formed range; the whole file is a valid answer to those.
std::optional<Range> parseRange(std::string_view header, uint64_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  const auto halves = text::Cut(header.substr(6), "-");
  if (!halves) return std::nullopt;
  const auto first = text::ToInt<uint64_t>(halves->first);
  const auto last = text::ToInt<uint64_t>(halves->second);
  // A suffix counts from the end: with size 1000, "bytes=-200" gives 800 to 1000, and a suffix
  // longer than the content gives all of it.
  if (halves->first.empty() && last) return Range{size - std::min(*last, size), size};
  if (!first || (last ? *last < *first : !halves->second.empty())) return std::nullopt;
  // The header's last byte is inclusive, `end` is not: with size 1000, "bytes=0-499" gives 0 to
  // 500. A start past the end gives 1000 to 1000, which is empty and becomes 416. Comparing with
  // the size first also keeps the + 1 from overflowing.
  return Range{std::min(*first, size), last && *last < size ? *last + 1 : size};
}

// Settles status and headers, and returns the bytes to send.
Range negotiate(const Request& request, ResponseWriter& reply, std::string_view name, uint64_t size,
                const std::string& tag) {
  reply.headers().Set("ETag", tag);
  reply.headers().Set("Accept-Ranges", "bytes");
  for (const std::string& cached : request.headers.List("If-None-Match")) {
    // A weak tag matches here, while If-Range below wants the exact tag and otherwise yields the
    // whole content.
    if (cached == "*" || text::TrimPrefix(cached, "W/") == tag) {
      reply.WriteHeader(304);
      return {};
    }
  }
  const bool unchanged = !request.headers.Has("If-Range") || request.headers.Get("If-Range") == tag;
  const auto asked = unchanged ? parseRange(request.headers.Get("Range"), size) : std::nullopt;
  const Range range = asked.value_or(Range{0, size});
  // Only a range that was asked for can fail: empty content without one gets 200 and length 0.
  if (asked && range.begin == range.end) {
    reply.headers().Set("Content-Range", fmt::format("bytes */{}", size));
    reply.Error(416, "invalid range");
    return {};
  }
  if (asked) {
    reply.headers().Set("Content-Range",
                        fmt::format("bytes {}-{}/{}", range.begin, range.end - 1, size));
  }
  reply.headers().Set("Content-Type", ContentTypeOf(name));
  reply.headers().Set("Content-Length", std::to_string(range.end - range.begin));
  reply.WriteHeader(asked ? 206 : 200);
  return request.method == "HEAD" ? Range() : range;
}

Result<os::File> openBelow(const std::string& root, std::string_view name) {
  // Both paths are resolved before they are compared, so ".." and links count by where they lead.
  const auto real_root = TRY(os::RealPath(root));
  const auto path = TRY(os::RealPath(os::Join(real_root, name)));
  if (!os::Below(real_root, path)) return Fail("{} is outside {}", path, root);
  // Opening a pipe must not wait for its writer.
  return os::File::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

}  // namespace

std::string_view ContentTypeOf(std::string_view name) {
  const std::string extension = text::ToLower(os::Ext(name));
  for (const auto& [candidate, type] : kContentTypes) {
    if (candidate == extension) return type;
  }
  return "application/octet-stream";
}

void ServeContent(const Request& request, ResponseWriter& reply, std::string_view name,
                  std::string_view content) {
  // Reads the whole content on each call. std::hash promises equal results only within one run of
  // the program, so tags may change with a restart.
  const auto tag = fmt::format("\"{:x}\"", std::hash<std::string_view>()(content));
  const Range range = negotiate(request, reply, name, content.size(), tag);
  // In pieces: the content lies where it is for as long as it is sent, and makes no reply built
  // in memory.
  constexpr size_t kPiece = 64 << 10;
  for (std::string_view rest = content.substr(range.begin, range.end - range.begin); !rest.empty();
       rest.remove_prefix(std::min(rest.size(), kPiece))) {
    if (!reply.Write(rest.substr(0, kPiece))) return;
  }
}

void ServeFile(const Request& request, ResponseWriter& reply, const std::string& root,
               std::string_view name) {
  const auto file = openBelow(root, name);
  if (!file) return reply.NotFound();
  const auto info = file->Stat();
  if (!info || !info->IsRegular()) return reply.NotFound();
  // Made of modification time and size, so that a 304 needs no read of the file.
  const auto tag = fmt::format("\"{:x}-{:x}\"", info->modified.unix_nano(), info->size);
  std::vector<char> piece(kPieceSize);
  for (Range left = negotiate(request, reply, name, info->size, tag); left.begin < left.end;) {
    const size_t wanted = std::min<uint64_t>(piece.size(), left.end - left.begin);
    const size_t size = file->ReadAt(left.begin, {piece.data(), wanted}).value_or(0);
    // Content-Length is already settled, so a failed read or a file that has shrunk can no longer
    // become an error status: the reply is aborted. A short read is fine, as the range advances by
    // what came.
    if (size == 0 || !reply.Write({piece.data(), size})) return reply.Abort();
    left.begin += size;
  }
}

}  // namespace tovak::http
