// What a handler sees, and the usual ways to answer.
//
//   void Api::handleScope(http::Request& request, http::ResponseWriter& reply) {
//     if (!http::RequireMethod(request, reply, "POST")) return;
//     auto scope = request.ReadJson<Scope>();
//     if (!scope) return reply.Error(400, "Invalid request body");
//     reply.Json(200, {{"status", "ok"}});
//   }

#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <string_view>

#include "base/http/message.h"
#include "base/json/json.h"
#include "base/net/tls.h"
#include "base/net/url.h"
#include "base/sync/context.h"

namespace tovak::http {

struct Request {
  // Done when the client leaves, the server stops or the handler has returned.
  Context ctx;
  std::string method;
  // As it was sent: "/a%20b?x=1". For logs and tests only: what is routed, judged and forwarded
  // is the parse below, so that no two readers can take one target two ways.
  std::string target;
  std::string path;       // Unescaped: "/a b". "*" for OPTIONS *, empty for CONNECT.
  std::string raw_query;  // As sent, without its "?": "x=1".
  net::Query query;
  Headers headers;
  Body body;
  std::string remote_address;  // "ip:port"; empty on a unix socket.
  net::Chain peer_chain;       // The client's certificates, under TLS.
  // The most that ReadJson takes. LimitBody sets it.
  size_t body_limit = Body::kDefaultLimit;
  // What Reserve asks of the server; none is no bound.
  std::move_only_function<bool(size_t)> reserve;

  // Sets `target` and its parse, for the request's `method`. Takes the origin form ("/a?x=1"), the
  // absolute form with an http or https scheme and a host ("http://h:8080/a?x=1"), "*" for OPTIONS
  // and a host and port for CONNECT; fails for any other, and for a target with a fragment.
  Result<void> SetTarget(std::string_view text);
  // The path escaped again, and the query as sent: what a proxy forwards.
  std::string OriginTarget() const;

  // The body's first JSON value, read leniently.
  template <typename T>
  Result<T> ReadJson() {
    auto text = TRY(body.ReadAll(body_limit));
    return json::ReadFirst<T>(text);
  }
};

// The reply to one request, for one thread at a time. It is held back until the handler returns,
// flushes or has written a lot, so that a small reply leaves in one piece with its length.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // Changes count until the reply begins to leave. A Content-Length set here is kept to.
  Headers& headers() { return headers_; }

  // Only the first status holds, and writing or flushing implies 200.
  void WriteHeader(int status);
  int status() const { return status_ != 0 ? status_ : 200; }

  // Both return false once the client is gone, which a handler is free to ignore.
  bool Write(std::string_view data);
  bool Flush();
  // Breaks the connection, so that the client cannot take a partial reply for a whole one.
  virtual void Abort() = 0;
  // Makes the reply an event stream, which lasts as long as its client. False when the server has
  // no room for another: the request's context is then done, and the reply is the refusal.
  virtual bool BeginStream() { return true; }

  // Whole replies.
  void Send(int status, std::string_view content_type, std::string_view body);
  // Plain text, followed by a line break.
  void Error(int status, std::string_view message);
  // Compact JSON, followed by a line break.
  void Json(int status, const json::Value& value);
  // The record's text is all that is held while it is sent.
  template <typename T>
  void Json(int status, const T& record) {
    sendJson(status, json::Write(record));
  }
  void Redirect(int status, std::string_view location);
  void NotFound() { Error(404, "404 page not found"); }

 protected:
  // So that another reply can take the place of one not yet sent.
  void forgetStatus() { status_ = 0; }
  // Whether the handler has said anything: a status, or some of the body.
  bool answered() const { return status_ != 0; }

 private:
  virtual bool write(std::string_view data) = 0;
  virtual bool flush() = 0;
  void sendJson(int status, std::string text);

  Headers headers_;
  int status_ = 0;
};

// Counts `bytes` that the handler is about to build in memory, such as a large reply from stored
// records, against the server's budget until it returns, waiting a while for room. False when none
// came, and the request has then been answered 503. A reply handed over in one piece of 256 KiB or
// more, before any of it was sent, counts by itself if not reserved, but is refused at once when
// there is no room: it is built by then, and waiting would hold it all the same.
bool Reserve(Request& request, size_t bytes);

// Runs on a thread of its own, beside any number of others.
using Handler = std::function<void(Request&, ResponseWriter&)>;

// Answers 405 "Method not allowed" and returns false for a request with another method.
bool RequireMethod(const Request& request, ResponseWriter& reply, std::string_view method);

// Answers 413 and returns false for a body of more than `limit` bytes: at once, reading nothing,
// when its length is announced, and else as soon as `limit` bytes have come. A body without a
// length is then held in memory. The handler's ReadJson takes up to `limit`. Also false when the
// server had no room to hold such a body, having answered it 503.
bool LimitBody(Request& request, ResponseWriter& reply, size_t limit);

}  // namespace tovak::http
