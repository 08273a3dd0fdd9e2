/*
 * Turns errors into HTTP answers. Refuse attaches a status to an error, and Respond later looks
 * for it and falls back to 500, so errors from other services need no knowledge of HTTP.
 */
#include "vozida/internal/server/reply.h"

#include "vozida/internal/config/store.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::server {
namespace {

struct HttpStatus {
  int code;
};

}  // namespace

Failure Refuse(int status, std::string message) {
  return Fail(Error(std::move(message)).With(HttpStatus{status}));
}

Failure MethodNotAllowed() { return Refuse(405, "method not allowed"); }

Failure RefuseUpdate(const Error& error, std::string_view summary) {
  // A failed save gets no status here and so ends as a 500. Validation errors keep their detail
  // for Respond to list, and what remains, such as a missing keymap, becomes a 400.
  if (error.Is(config::kErrSave)) return Fail(error, "failed to save config");
  if (error.Detail<config::ValidationError>()) return Fail(error.Reword(std::string(summary)));
  return Refuse(400, error.message());
}

Result<std::string> ReadBody(http::Request& request, std::string_view failure) {
  auto body = request.body.ReadAll(kMaxBody);
  if (!body) return Refuse(400, std::string(failure));
  return body;
}

void Respond(http::ResponseWriter& writer, const Reply& reply, int success) {
  if (reply) return writer.Json(success, *reply);
  const Error& error = reply.error();
  json::Value body = {{"error", error.message()}};
  // Checked before the status, so a validation error is always a 400 with its list.
  if (const auto* invalid = error.Detail<config::ValidationError>()) {
    Log("[server] error 400: {}: [{}]", error, text::Join(invalid->errs, " "));
    body["errors"] = json::ToValue(invalid->errs);
    return writer.Json(400, body);
  }
  const int status = error.Detail<HttpStatus>() ? error.Detail<HttpStatus>()->code : 500;
  Log("[server] error {}: {}", status, error);
  writer.Json(status, body);
}

}  // namespace tovak::vozida::server
