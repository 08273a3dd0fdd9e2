// One connection's requests, as a handler's thread serves them. Private to this folder.

#pragma once

#include <atomic>
#include <string>

#include "base/http/budget.h"
#include "base/http/handler.h"
#include "base/http/reply.h"
#include "base/http/roster.h"
#include "base/http/server.h"
#include "base/http/wire.h"
#include "base/net/socket.h"
#include "base/net/tls.h"
#include "base/sync/context.h"

namespace tovak::http {

// How long a connection that is closed on unread input reads what its client still sends, so that
// the client has its answer before the reset.
inline constexpr Duration kLinger = 500ms;

// How a connection goes on once its handler is done with a request.
enum class Outcome {
  kKeep,    // Another request may follow.
  kClose,   // Closed at once: all is said, or nothing more can be.
  kLinger,  // Its end is closed, and what its client still sends is read a moment, then dropped.
};

// One client's requests: all of them in turn over TLS, or else the one whose head the door took.
//
// Its reads and writes take no context, because a client that has merely finished sending still
// wants its answer. Stopping the server wakes them by shutting the socket down.
class Connection {
 public:
  // `server` ends when the server stops.
  Connection(net::Socket& socket, wire::Outlet& outlet, net::TlsConn* tls, Roster::Member& member,
             const Handler& handler, Context server, Context present, const ServerOptions& options,
             Budget& budget, std::string remote_address, std::string peer);

  // Serves requests until the connection ends, reading each head as it comes.
  void Run();

  // Serves the request whose head has come, or answers what was wrong with it.
  Outcome Serve(Result<wire::HeadParse> parse);

  // What came after the request, which the next one begins with.
  std::string TakeSurplus();

 private:
  Outcome serve(wire::Head& head);

  // Fails with wire::kErrMalformed, or kErrUnknownCoding, for what no handler is to see.
  Result<Request> makeRequest(wire::Head& head) const;

  static Error malformed(std::string_view why);

  // Says whether the connection can go on.
  bool answer(const wire::Head& head, Request& request);

  bool skipBody();

  // Answers what no handler is to see, if it can be answered.
  Outcome refuse(const Error& error);

  // Closing on unread input resets the connection, which could cost the client its reply: what
  // may still come is read a moment first.
  Outcome hangUp();

  // Lingers on its own thread, for a connection that the door does not hold.
  void finish(Outcome outcome);

  net::Socket& socket_;
  net::TlsConn* const tls_;
  wire::Outlet& outlet_;
  net::Conn& conn_;
  Roster::Member& member_;
  const Handler& handler_;
  const Context server_;
  // The context of its requests, which a cut ends.
  const CancelContext present_;
  const ServerOptions& options_;
  Budget& budget_;
  const std::string remote_address_;
  const std::string peer_;
  wire::Reader reader_{conn_};
  // Canceled once the room of a request is cut for another peer's, which ends the connection: a
  // body on its way is answered by its own thread, and a reply on its way is broken off, its
  // socket shut before the handler wakes.
  const CancelContext cut_;
  std::atomic<bool> arriving_ = false;  // The body of the request at hand.
  const Context::Registration shut_ = cut_.OnDone([this] {
    if (!arriving_) socket_.Shutdown();
    present_.Cancel();
  });
  // Canceled once a request whose handler works is to give way to another peer's: the handler
  // sees its request end, keeps its room until it returns, and its answer is sent.
  const CancelContext asked_;
  const Context::Registration ask_ = asked_.OnDone([this] { present_.Cancel(); });
};

}  // namespace tovak::http
