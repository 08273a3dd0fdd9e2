/*
 * Reads one JSON request from a connection and writes one line of JSON back. GetProxyRequest
 * collects chunks and lets ObjectScanner look for the closing brace, so the text is parsed once,
 * when it is complete.
 */
#include "core/pkg/cmd/connector/protocol/server.h"

#include <array>

#include "base/text/text.h"

namespace tovak::protocol {
namespace {

constexpr size_t kMaxRequestSize = 64 << 10;

// Finds the end of an object without parsing it. Anything else ends at once, for the parser to
// refuse.
class ObjectScanner {
 public:
  // Keeps its state between calls, so each chunk must be passed once and in order. In `{"a":"}"}`
  // the brace inside the string is skipped and the last one brings the depth from 1 to 0.
  bool EndsWithin(std::string_view bytes) {
    for (char c : bytes) {
      if (in_string_) {
        // Uses escaped_ as the previous character left it, so it must come before the update
        // below. In `\\"` the second backslash clears the flag and the quote ends the string.
        in_string_ = escaped_ || c != '"';
        escaped_ = !escaped_ && c == '\\';
      } else if (!text::IsSpace(static_cast<unsigned char>(c))) {
        in_string_ = c == '"';
        depth_ += (c == '{') - (c == '}');
        if (depth_ <= 0) return true;
      }
    }
    return false;
  }

 private:
  int depth_ = 0;
  bool in_string_ = false, escaped_ = false;
};

}  // namespace

Result<ProxyRequest> Server::GetProxyRequest(const Context& ctx) {
  std::string request;
  std::array<char, 4096> buffer;
  for (ObjectScanner scanner; request.size() < kMaxRequestSize;) {
    std::string_view bytes(buffer.data(), TRY(conn_.Read(ctx, buffer)));
    // An empty read is the end of the stream: a plain EOF before the first byte, a truncated
    // request after it.
    if (bytes.empty()) return Fail(request.empty() ? net::kErrEof : net::kErrUnexpectedEof);
    request += bytes;
    if (scanner.EndsWithin(bytes)) return json::ReadFirst<ProxyRequest>(request);
  }
  return Fail("request is larger than {} bytes", kMaxRequestSize);
}

Result<void> Server::answer(const Context& ctx, const ServerAck& ack) {
  std::string line;
  for (char c : json::Write(ack)) {
    bool markup = c == '<' || c == '>' || c == '&';
    line += markup ? fmt::format("\\u{:04x}", int{c}) : std::string(1, c);
  }
  return conn_.Write(ctx, line + '\n');
}

}  // namespace tovak::protocol
