// How handlers read requests and fail. A handler returns its JSON or an error; an error is answered
// 500 with its text unless it was made here.

#pragma once

#include "base/http/handler.h"

namespace tovak::vozida::server {

using Reply = Result<json::Value>;

Failure Refuse(int status, std::string message);
Failure MethodNotAllowed();
// For a failure of Store::Update. `summary` heads the list of a validation error.
Failure RefuseUpdate(const Error& error, std::string_view summary = "validation failed");

// Every request is small; a large one fails rather than fill root's memory.
inline constexpr size_t kMaxBody = 1 << 20;
Result<std::string> ReadBody(http::Request& request,
                             std::string_view failure = "failed to read body");

// A decoded body, or 400 with `lead` and the reason.
template <typename T>
Result<T> OrBadRequest(Result<T> decoded, std::string_view lead = "invalid JSON: ") {
  if (!decoded) return Refuse(400, fmt::format("{}{}", lead, decoded.error()));
  return decoded;
}

// The whole body as one record.
template <typename T>
Result<T> Decode(http::Request& request) {
  return OrBadRequest(json::Read<T>(TRY(ReadBody(request))));
}

// The body's first value, with the failure left to the caller.
template <typename T>
Result<T> DecodeFirst(http::Request& request) {
  return json::ReadFirst<T>(TRY(request.body.ReadAll(kMaxBody)));
}

// Writes the reply. Errors are also logged.
void Respond(http::ResponseWriter& writer, const Reply& reply, int success = 200);

}  // namespace tovak::vozida::server
