/*
 * Sends HTTP/1.1 requests over pooled or new links, through a proxy if one is chosen, and follows
 * redirects. Do sets the overall deadline and hands the parsed URL to Follow, which picks a route
 * for each hop. roundTrip tries one idle link before it opens a new one, and exchange sends the
 * request, reads the head and wraps the link as the source of the response's body. The link
 * returns to the pool only once that body has ended, so an idle link has nothing of an older
 * answer left on it.
 */
#include "base/http/client.h"

#include "base/http/link.h"
#include "base/text/text.h"

namespace tovak::http {
namespace {

constexpr int kMaxRedirects = 10;

bool isIdempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<void> checkUrl(const net::Url& url) {
  if (url.scheme != "http" && url.scheme != "https") {
    return Fail("unsupported protocol scheme {}", text::Quote(url.scheme));
  }
  if (url.Hostname().empty()) return Fail("no host in URL");
  return {};
}

// Runs again for each hop, so a redirect may lead through another proxy or none. The proxy's own
// URL must pass the same check as the target's.
Result<Route> chooseRoute(const net::Url& url, const ClientOptions& options) {
  TRY(checkUrl(url));
  Route route{.target = url};
  if (options.proxy) route.proxy = TRY(options.proxy(url));
  if (route.proxy) TRY(checkUrl(*route.proxy), "proxyconnect tcp");
  return route;
}

std::string makeHead(const ClientRequest& request, const Route& route,
                     const ClientOptions& options) {
  const net::Url& url = route.target;
  Headers headers = request.headers;
  // The caller's own field wins, and an empty value adds nothing: with an empty `user_agent` no
  // User-Agent is sent.
  auto suggest = [&](std::string_view name, std::string_view value) {
    if (!value.empty() && !headers.Has(name)) headers.Add(name, value);
  };
  suggest("Host", url.host);
  suggest("User-Agent", options.user_agent);
  if (url.user)
    suggest("Authorization", BasicAuth(url.user->name, url.user->password.value_or("")));
  if (!options.reuse_connections) suggest("Connection", "close");
  if (route.Relayed()) route.AuthorizeAtProxy(headers);

  // The caller's framing fields are dropped because send() frames by body.size(). A length that
  // disagreed would make the server misread where the request ends.
  headers.Remove("Content-Length");
  headers.Remove("Transfer-Encoding");
  // An unknown size means chunks. An empty POST still says Content-Length: 0, while an empty GET
  // says nothing.
  if (const auto size = request.body.size(); !size) {
    headers.Add("Transfer-Encoding", "chunked");
  } else if (*size > 0 || !isIdempotent(request.method)) {
    headers.Add("Content-Length", std::to_string(*size));
  }

  const std::string origin = route.Relayed() ? fmt::format("{}://{}", url.scheme, url.host) : "";
  std::string head = fmt::format("{} {}{} HTTP/1.1\r\n", request.method, origin, url.Target());
  wire::AppendFields(head, headers);
  return head;
}

// Failures of the connection, unlike those of the request's own body, are marked with this.
constexpr ErrorKind kErrNotSent{"request not sent"};

// The head waits in `out` to share a write with the body's first piece. Only write failures are
// marked kErrNotSent; exchange() relies on that to tell them from the body's own.
Result<void> send(const Context& ctx, net::Conn& conn, std::string head, Body& body) {
  std::string out = std::move(head);
  auto flush = [&]() -> Result<void> {
    const auto written = conn.Write(ctx, std::exchange(out, {}));
    return written ? written : Fail(written.error().Mark(kErrNotSent));
  };
  // A stream may be slow to begin, and the server should not wait for the head meanwhile.
  if (!body.Rewind()) TRY(flush());
  const auto size = body.size();
  uint64_t sent = 0;
  TRY(body.CopyTo([&](std::string_view piece) -> Result<void> {
    sent += piece.size();
    // Checked before the piece is queued, since the server would take surplus bytes for the next
    // request. With a size of 3 and two pieces of 2 bytes, the second fails at 4 and only the
    // first has gone out.
    if (size && sent > *size) return Fail("request body is longer than its {} bytes", *size);
    if (size) out += piece;
    if (!size) wire::AppendChunk(out, piece);
    return flush();
  }));
  if (size && sent < *size) return Fail("request body is shorter than its {} bytes", *size);
  if (!size) out += wire::kLastChunk;
  return flush();
}

// Passes over interim heads such as 100 and 103. `bodiless` is set for HEAD, whose answer may
// state a length though no body follows.
Result<wire::Head> readFinalHead(const Context& ctx, wire::Reader& reader, bool bodiless) {
  while (true) {
    auto head = TRY(reader.ReadResponse(ctx, bodiless));
    if (head.status >= 200) return head;
    if (head.status == 101) return Fail("unexpected switch of protocols");
  }
}

// Turns `request` into the one that a redirect asks for. False if it cannot be sent again.
bool redirect(ClientRequest& request, int status, const net::Url& from, const net::Url& to) {
  // 301, 302 and 303 turn a POST into a GET without a body; 307 and 308 keep both method and body.
  if (status <= 303) {
    if (request.method != "HEAD") request.method = "GET";
    request.body = {};
    request.headers.Remove("Content-Type");
  }
  // The fields leave the request itself, so they stay gone even if a later hop returns to the
  // first origin. Without a Host of the caller's, makeHead() takes the new URL's.
  if (from.scheme != to.scheme || from.Address() != to.Address()) {
    for (const char* name : {"Authorization", "Cookie", "Host"}) request.headers.Remove(name);
  }
  return request.body.Rewind();
}

}  // namespace

struct Client::State {
  const ClientOptions options;
  const std::shared_ptr<LinkPool> pool = std::make_shared<LinkPool>();

  // Leaves in `url` the last one it tried.
  Result<Response> Follow(const Context& ctx, ClientRequest& request, net::Url& url) const {
    for (int redirects = 0;; ++redirects) {
      auto response = TRY(roundTrip(ctx, request, TRY(chooseRoute(url, options))));
      const std::string location = response.headers.Get("Location");
      if (!options.follow_redirects || !isRedirect(response.status) || location.empty()) {
        return response;
      }
      // Reached with the eleventh redirect response: ten have been followed by then.
      if (redirects == kMaxRedirects) return Fail("stopped after {} redirects", kMaxRedirects);
      const auto next =
          url.Resolve(TRY(net::Url::Parse(location), "failed to parse Location header"));
      // A body that cannot be replayed makes the redirect itself the result, not an error.
      if (!redirect(request, response.status, url, next)) return response;
      url = next;
    }
  }

 private:
  Result<Response> roundTrip(const Context& ctx, ClientRequest& request, const Route& route) const {
    TRY(ctx.Check());
    Presenting current(options.tls.certificate);
    // At most one pooled link is tried. If it proves stale, the second and last attempt goes over
    // a new connection.
    if (auto link = pool->Take(route.Key(), current)) {
      auto response = exchange(ctx, request, route, std::move(link));
      if (response) return response;
      // The server may have closed an idle connection just as it was taken.
      const Error& error = response.error();
      const bool stale =
          error.Is(net::kErrEof) || error.Errno() == ECONNRESET || error.Errno() == EPIPE;
      // A POST may have taken effect before the link broke, so it is not repeated.
      if (!stale || !isIdempotent(request.method) || !request.body.Rewind()) return response;
    }
    auto link = TRY(Link::Open(ctx, route, options));
    return exchange(ctx, request, route, std::move(link));
  }

  Result<Response> exchange(const Context& ctx, ClientRequest& request, const Route& route,
                            std::unique_ptr<Link> link) const {
    // A server that stops listening has often said why, in an early response or a TLS alert.
    const auto sent = send(ctx, link->conn(), makeHead(request, route, options), request.body);
    // A failing body ends the exchange here and drops the link. After a failed write the head is
    // still read, and if that fails too, its error is the one reported.
    if (!sent && !sent.error().Is(kErrNotSent)) return Fail(sent.error());
    auto head = TRY(Within(ctx, options.header_timeout, "timeout awaiting response headers",
                           [&](const Context& ctx) {
                             return readFinalHead(ctx, link->reader(), request.method == "HEAD");
                           }));
    // After a partial send the server may still expect the rest of the request, so such a link is
    // never pooled, even if an answer came.
    const bool reusable = sent && head.keep_alive && options.reuse_connections;
    Download download{ctx, std::move(link), reusable ? pool : nullptr, route.Key()};
    // An answer without a body is finished already, so its link goes back now and need not wait
    // for a read.
    download.ReleaseIfFinished();
    return Response{.status = head.status,
                    .reason = std::move(head.reason),
                    .headers = std::move(head.headers),
                    .body = Body(std::move(download), head.body_size)};
  }

  // The source of a response's body, which hands its link back after the last byte.
  struct Download {
    Context ctx;
    std::unique_ptr<Link> link;
    // Weak, so that an unread body does not keep the pool alive; with the pool gone, the link is
    // closed instead.
    std::weak_ptr<LinkPool> pool;
    std::string key;

    Result<size_t> operator()(std::span<char> buffer) {
      if (!link) return 0;
      const size_t count = TRY(link->reader().ReadBody(ctx, buffer));
      ReleaseIfFinished();
      return count;
    }

    void ReleaseIfFinished() {
      if (!link->reader().Finished()) return;
      const auto home = pool.lock();
      // Surplus bytes would be read as the start of the next response, so a link that has any is
      // closed.
      if (home && !link->reader().HasSurplus()) home->Put(key, std::move(link));
      // A null link also tells later reads that the body has ended.
      link = nullptr;
    }
  };
};

Client::Client(ClientOptions options) : state_(std::make_shared<State>(std::move(options))) {}

Result<Response> Client::Do(const Context& ctx, ClientRequest request) const {
  if (!wire::IsToken(request.method)) return Fail("invalid method {}", text::Quote(request.method));
  auto url = TRY(net::Url::Parse(request.url));
  const std::string verb = request.method.front() + text::ToLower(request.method.substr(1));
  // A request's own timeout counts even when it is 0, which lifts the client's limit.
  const Duration timeout = request.timeout.value_or(options().timeout);
  const Context limited = timeout > 0s ? Context(ctx.WithTimeout(timeout)) : ctx;
  return TRY(state_->Follow(limited, request, url), "{} {}", verb, text::Quote(url.Redacted()));
}

Result<Response> Client::Get(const Context& ctx, std::string url) const {
  return Do(ctx, {.url = std::move(url)});
}

const ClientOptions& Client::options() const { return state_->options; }

}  // namespace tovak::http
