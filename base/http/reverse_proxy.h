#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/http/client.h"
#include "base/http/handler.h"

namespace tovak::http {

// How many requests the other side is given at once. A request holds its place from the dial until
// the answer's head has come, and its body too when the body is short and of a told length, so that
// the other side has done with it; a long or streamed answer then goes on outside the bound, at its
// client's pace. A body to be buffered is read before the place is taken. So no client can hold a
// place by sending or reading slowly.
struct InFlightLimit {
  size_t requests = 4;
  // For a place to come free; then the request is answered 503 with `busy`.
  Duration wait = 5s;
  size_t short_answer = 1 << 20;
  std::string busy = "Too many requests in progress; try again shortly";
};

// The hooks see the request as it was forwarded, that is without the prefix.
struct ReverseProxyOptions {
  std::string unix_socket;
  Duration dial_timeout = 5s;
  // Taken off the front of the path; what remains is at least "/".
  std::string strip_prefix;
  // When set, a request's body is read whole, up to this many bytes, before the socket is dialled,
  // so that a client that is slow to send holds nothing on the other side. A longer one is answered
  // 413, unread when its length is announced.
  std::optional<size_t> buffer_request_body;
  std::optional<InFlightLimit> in_flight;
  // Sees each answer's head before it is passed back.
  std::function<void(const Request&, const Response&)> on_response;
  // Answers when no answer could be had. Without it that is a plain 502.
  std::function<void(const Request&, ResponseWriter&, const Error&)> on_error;
};

// Forwards requests to a unix socket, streaming both bodies unless told to buffer the request's.
// The other side is sent the path that was routed, escaped again, with the query as it came: never
// the target as the client wrote it, which another reader might take another way. Hop-by-hop
// headers are dropped, Host is kept and the client joins X-Forwarded-For. An answer that breaks off
// is passed on as broken.
Handler ReverseProxy(ReverseProxyOptions options);

}  // namespace tovak::http
