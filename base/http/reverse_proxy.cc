#include "base/http/reverse_proxy.h"

#include <memory>

#include "base/net/address.h"
#include "base/sync/channel.h"
#include "base/text/text.h"

namespace tovak::http {
namespace {

constexpr std::string_view kHopByHop[] = {
    "Connection",
    "Keep-Alive",
    "Proxy-Authenticate",
    "Proxy-Authorization",
    "Proxy-Connection",
    "TE",
    "Trailer",
    "Transfer-Encoding",
    "Upgrade",
};

Headers endToEnd(Headers headers) {
  for (const std::string& name : headers.List("Connection")) headers.Remove(name);
  for (std::string_view name : kHopByHop) headers.Remove(name);
  return headers;
}

// The path as the other side is to see it: the one that was routed, less the prefix.
std::string stripPrefix(std::string_view path, std::string_view prefix) {
  if (path.starts_with(prefix)) path.remove_prefix(prefix.size());
  return fmt::format("{}{}", path.starts_with('/') ? "" : "/", path);
}

// Says whether the body is now in memory; otherwise the client has had its answer.
bool bufferBody(Request& request, ResponseWriter& reply, size_t limit) {
  auto bytes = request.body.ReadAll(limit);
  if (!bytes) {
    const bool too_large = bytes.error().Is(kErrBodyTooLarge);
    reply.Error(too_large ? 413 : 400,
                too_large ? "Request body too large" : "Invalid request body");
    return false;
  }
  request.body = *std::move(bytes);
  return true;
}

// A place for each request in flight. Copies share the places.
class Places {
 public:
  explicit Places(const InFlightLimit& limit)
      : limit_(limit), taken_(std::make_shared<Channel<char>>(limit.requests)) {}

  // False when none came free in time; the client has then had its answer.
  bool Take(const Request& request, ResponseWriter& reply) const {
    if (taken_->Send(request.ctx.WithTimeout(limit_.wait), 0)) return true;
    reply.headers().Set("Retry-After", "1");
    reply.Error(503, limit_.busy);
    return false;
  }

  void Give() const { taken_->TryReceive(); }

  // Reads a short answer whole, so that the other side is done with it when its place is given.
  Result<void> Settle(Response& response) const {
    const auto size = response.body.size();
    if (!size || *size > limit_.short_answer) return {};
    response.body = TRY(response.body.ReadAll(*size));
    return {};
  }

 private:
  InFlightLimit limit_;
  std::shared_ptr<Channel<char>> taken_;
};

Result<Response> forward(const Client& client, Request& request, std::string_view prefix) {
  // The path that was routed and judged is the one sent on, escaped again: the target as it came
  // is never read a second time, so no form of it can be taken two ways.
  request.path = stripPrefix(request.path, prefix);
  Headers headers = endToEnd(request.headers);
  headers.Remove("Expect");
  if (const auto client_address = net::SplitHostPort(request.remote_address)) {
    auto hops = headers.List("X-Forwarded-For");
    hops.push_back(client_address->host);
    headers.Set("X-Forwarded-For", text::Join(hops, ", "));
  }
  auto response = client.Do(request.ctx, {.method = request.method,
                                          .url = "http://localhost" + request.OriginTarget(),
                                          .headers = std::move(headers),
                                          .body = std::move(request.body)});
  if (response) return response;
  // The made-up URL would only confuse.
  const std::string_view message = response.error().message();
  const auto cause = text::Cut(message, "\": ");
  return Fail(response.error().Reword(std::string(cause ? cause->second : message)));
}

void passBack(Response& response, ResponseWriter& reply) {
  const Headers headers = endToEnd(std::move(response.headers));
  for (const auto& [name, value] : headers) reply.headers().Add(name, value);
  reply.WriteHeader(response.status);
  const bool streaming = !response.body.size();
  if (streaming) reply.Flush();
  const auto copied = response.body.CopyTo([&](std::string_view piece) -> Result<void> {
    if (reply.Write(piece) && (!streaming || reply.Flush())) return {};
    return Fail("the client has gone");
  });
  if (!copied) reply.Abort();
}

}  // namespace

Handler ReverseProxy(ReverseProxyOptions options) {
  // A new connection costs next to nothing here, and cannot have gone stale under a request that
  // must not be sent twice.
  const Client client({.dial_timeout = options.dial_timeout,
                       .unix_socket = options.unix_socket,
                       .follow_redirects = false,
                       .reuse_connections = false,
                       .user_agent = ""});
  std::optional<Places> places;
  if (options.in_flight) places.emplace(*options.in_flight);
  return [client, places, options = std::move(options)](Request& request, ResponseWriter& reply) {
    if (options.buffer_request_body && !bufferBody(request, reply, *options.buffer_request_body)) {
      return;
    }
    if (places && !places->Take(request, reply)) return;
    auto response = [&]() -> Result<Response> {
      if (!places) return forward(client, request, options.strip_prefix);
      const Defer give([&] { places->Give(); });
      auto answer = TRY(forward(client, request, options.strip_prefix));
      TRY(places->Settle(answer));
      return answer;
    }();
    if (!response) {
      if (options.on_error) return options.on_error(request, reply, response.error());
      return reply.Error(502, StatusText(502));
    }
    if (options.on_response) options.on_response(request, *response);
    passBack(*response, reply);
  };
}

}  // namespace tovak::http
