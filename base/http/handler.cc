/*
 * Parses a request's target into path and query, and gives handlers the common ways to answer.
 * Every reply goes through a status that is fixed by the first call to choose one, with 200 filled
 * in when a body or flush comes first. The checks on method and body size return false when the
 * handler should stop, and true when it may go on.
 */
#include "base/http/handler.h"

#include <algorithm>

#include "base/text/text.h"

namespace tovak::http {
namespace {

// A host and, after a colon, a port: a name, an IPv4 address or an IPv6 one in brackets. No user
// may come before it.
bool isAuthority(std::string_view text, bool with_port) {
  std::string_view host = text, port;
  bool has_port = false;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == text.npos) return false;
    // In "[::1]:8080" the bracket closes at 4, so the host is "::1", the rest ":8080" and the port
    // "8080".
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    has_port = !rest.empty();
    port = has_port ? rest.substr(1) : rest;
    if (!std::ranges::all_of(host,
                             [](char c) { return text::IsHexDigit(c) || c == ':' || c == '.'; })) {
      return false;
    }
  } else {
    // Cut at the last colon: any earlier one stays in the host and is refused below, as is the "@"
    // that would follow a user.
    if (const size_t colon = text.rfind(':'); colon != text.npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      has_port = true;
    }
    constexpr std::string_view kNameMarks = "-._~!$&'()*+,;=%";
    if (!std::ranges::all_of(host, [&](char c) {
          return text::IsLetter(c) || text::IsDigit(c) || kNameMarks.contains(c);
        })) {
      return false;
    }
  }
  if (with_port && (!has_port || port.empty())) return false;
  // An empty port passes here, so "host:" is accepted unless a port is required.
  return !host.empty() && std::ranges::all_of(port, text::IsDigit);
}

// The path and query of an absolute target.
Result<std::string_view> absolutePart(std::string_view text) {
  const auto halves = text::Cut(text, "://");
  if (!halves ||
      !(text::EqualFold(halves->first, "http") || text::EqualFold(halves->first, "https"))) {
    return Fail("a target that is neither a path nor an http or https URL");
  }
  const std::string_view rest = halves->second;
  const size_t end = std::min(rest.find_first_of("/?"), rest.size());
  if (!isAuthority(rest.substr(0, end), /*with_port=*/false)) return Fail("a URL without a host");
  return rest.substr(end);
}

}  // namespace

Result<void> Request::SetTarget(std::string_view text) {
  // The method must be set before this call, since it decides which forms are allowed. Results of
  // an earlier target are cleared first, so a failure does not leave them behind.
  target = text;
  path.clear();
  raw_query.clear();
  query = {};
  // Never sent by a client that means well: a fragment is for the browser alone.
  if (text.contains('#')) return Fail("a fragment in the target");
  if (method == "CONNECT") {
    if (!isAuthority(text, /*with_port=*/true)) return Fail("CONNECT without a host and port");
    return {};
  }
  if (text == "*") {
    if (method != "OPTIONS") return Fail("\"*\" is a target for OPTIONS alone");
    path = "*";
    return {};
  }
  std::string_view local = text;
  if (!text.starts_with('/')) local = TRY(absolutePart(text));
  // The query is split off before the path is decoded, so that an encoded question mark cannot
  // start one.
  const auto [raw_path, raw_query_part] = text::Cut(local, "?").value_or(text::Halves(local, ""));
  path = TRY(net::PathUnescape(raw_path));
  // Checked after decoding, which is when an encoded NUL shows itself.
  if (path.contains('\0')) return Fail("invalid character in path");
  // Only an absolute target can name none.
  if (path.empty()) path = "/";
  raw_query = raw_query_part;
  query = net::Query::Parse(raw_query);
  return {};
}

std::string Request::OriginTarget() const {
  std::string origin = text::ReplaceAll(net::PathEscape(path), "%2F", "/");
  if (!raw_query.empty()) origin += "?" + raw_query;
  return origin;
}

void ResponseWriter::WriteHeader(int status) {
  // Zero means that no status is chosen yet; later calls change nothing.
  if (status_ == 0) status_ = status;
}

bool ResponseWriter::Write(std::string_view data) {
  WriteHeader(200);
  return write(data);
}

bool ResponseWriter::Flush() {
  WriteHeader(200);
  return flush();
}

void ResponseWriter::Send(int status, std::string_view content_type, std::string_view body) {
  // Once a status is chosen, the headers stay as they are, but the body is still written below.
  if (status_ == 0) {
    headers_.Set("Content-Type", content_type);
    // With its length known, a reply is complete at the next Flush, whatever the handler does then.
    headers_.Set("Content-Length", std::to_string(body.size()));
  }
  // Must come before the write, which would otherwise settle on 200.
  WriteHeader(status);
  Write(body);
}

void ResponseWriter::Error(int status, std::string_view message) {
  headers_.Set("X-Content-Type-Options", "nosniff");
  Send(status, "text/plain; charset=utf-8", fmt::format("{}\n", message));
}

void ResponseWriter::Json(int status, const json::Value& value) {
  sendJson(status, json::Dump(value));
}

void ResponseWriter::sendJson(int status, std::string text) {
  text += '\n';
  Send(status, "application/json", text);
}

void ResponseWriter::Redirect(int status, std::string_view location) {
  headers_.Set("Location", location);
  WriteHeader(status);
}

bool RequireMethod(const Request& request, ResponseWriter& reply, std::string_view method) {
  if (request.method == method) return true;
  reply.Error(405, "Method not allowed");
  return false;
}

// A request that carries no reserve function is granted any amount.
bool Reserve(Request& request, size_t bytes) { return !request.reserve || request.reserve(bytes); }

bool LimitBody(Request& request, ResponseWriter& reply, size_t limit) {
  request.body_limit = limit;
  // A body of known size is judged without reading it; one of unknown size is read whole, up to
  // the limit, and replaced by the bytes read.
  const std::optional<uint64_t> size = request.body.size();
  if (size && *size <= limit) return true;
  if (!size) {
    auto bytes = request.body.ReadAll(limit);
    if (bytes) {
      request.body = *std::move(bytes);
      return true;
    }
    // Here the handler is told to stop without an answer being written, unlike for a body that is
    // too large.
    if (bytes.error().Is(kErrNoRoom)) return false;
    if (!bytes.error().Is(kErrBodyTooLarge)) {
      // A broken body is for the handler to meet, as it would have.
      request.body = {
          [error = bytes.error()](std::span<char>) -> Result<size_t> { return Fail(error); },
          std::nullopt};
      return true;
    }
  }
  reply.Error(413, "Request body too large");
  return false;
}

}  // namespace tovak::http
