// An HTTP/1.1 client.
//
//   http::Client client({.timeout = 30s});
//   auto response = TRY(client.Get(ctx, url));
//   if (response.status != 200) return Fail("server returned {}", response.status);
//   auto text = TRY(response.body.ReadAll());

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/http/message.h"
#include "base/json/json.h"
#include "base/net/tls.h"
#include "base/net/url.h"
#include "base/sync/context.h"

namespace tovak::http {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;  // A Host given here replaces the URL's.
  Body body;
  std::optional<Duration> timeout;  // In place of the client's.
};

// A request with `record` as its JSON body.
template <typename T>
ClientRequest JsonRequest(std::string method, std::string url, const T& record) {
  return {.method = std::move(method),
          .url = std::move(url),
          .headers = {{"Content-Type", "application/json"}},
          .body = json::Write(record)};
}

struct Response {
  int status = 0;
  std::string reason;  // As the server put it: "Not Found".
  Headers headers;
  // Streams from the connection, never decompressed; it may outlive the Client. Dropping it unread
  // closes the connection.
  Body body;

  bool ok() const { return status >= 200 && status <= 299; }
};

// Picks the http or https proxy for a URL, or none. Its user information is sent as credentials.
using ProxySelector = std::function<Result<std::optional<net::Url>>(const net::Url& target)>;

// By HTTPS_PROXY, HTTP_PROXY and NO_PROXY, in either case. The local host is never proxied.
Result<std::optional<net::Url>> ProxyFromEnvironment(const net::Url& target);
// Always this proxy; none for an empty text. One that does not parse fails every request.
ProxySelector FixedProxy(std::string_view url);

// A time-out of 0 is none. Each fails with an error of net::kErrTimeout.
struct ClientOptions {
  Duration timeout{};  // For everything, from dialling to the body's last byte.
  Duration dial_timeout = 30s;
  Duration handshake_timeout = 10s;
  Duration header_timeout{};  // From the request's last byte to the response's head.
  Duration keep_alive = 30s;  // Between TCP probes.

  // Asked for each request. Unset, there is no proxy, whatever the environment says.
  ProxySelector proxy;
  // Asked for each new connection, with the "host:port" of the proxy or else the target, for the
  // address to dial instead. The Host header and the TLS name do not change.
  std::function<std::string(const std::string& address)> dial_address;
  // If set, every connection goes here.
  std::string unix_socket;

  // `server_name` defaults to the URL's host. An https proxy is verified under its own name, and
  // its chain is not shown to `check_peer`.
  net::TlsOptions tls;

  // Up to ten; credentials do not follow to another origin. When off, a redirect is the response.
  bool follow_redirects = true;
  bool reuse_connections = true;
  std::string user_agent = "tovak";
};

// Safe for any number of threads. Copies share one pool of idle connections.
class Client {
 public:
  Client() : Client(ClientOptions{}) {}
  explicit Client(ClientOptions options);

  // Returns when the response's head has arrived, whatever its status. The context goes on to bind
  // the reading of the body. Fails as `Get "<url>": <cause>`, without the URL's user and query.
  Result<Response> Do(const Context& ctx, ClientRequest request) const;
  Result<Response> Get(const Context& ctx, std::string url) const;

  const ClientOptions& options() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tovak::http
