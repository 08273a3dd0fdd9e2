#include "base/http/handler.h"

#include "base/text/text.h"

namespace tovak::http {

Result<void> Request::SetTarget(std::string_view text) {
  target = text;
  // The absolute form, as sent to a proxy.
  std::string local = target;
  if (!text.starts_with('/') && text.contains("://")) local = TRY(net::Url::Parse(text)).Target();
  const auto [raw_path, raw_query] = text::Cut(local, "?").value_or(text::Halves(local, ""));
  path = TRY(net::PathUnescape(raw_path));
  if (path.contains('\0')) return Fail("invalid character in path");
  query = net::Query::Parse(raw_query);
  return {};
}

void ResponseWriter::WriteHeader(int status) {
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
  if (status_ == 0) {
    headers_.Set("Content-Type", content_type);
    // With its length known, a reply is complete at the next Flush, whatever the handler does then.
    headers_.Set("Content-Length", std::to_string(body.size()));
  }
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

bool Reserve(Request& request, size_t bytes) { return !request.reserve || request.reserve(bytes); }

bool LimitBody(Request& request, ResponseWriter& reply, size_t limit) {
  request.body_limit = limit;
  const std::optional<uint64_t> size = request.body.size();
  if (size && *size <= limit) return true;
  if (!size) {
    auto bytes = request.body.ReadAll(limit);
    if (bytes) {
      request.body = *std::move(bytes);
      return true;
    }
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
