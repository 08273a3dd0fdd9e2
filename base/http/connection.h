// One connection's requests, as a handler's thread serves them. Private to this folder.

#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "base/http/budget.h"
#include "base/http/departures.h"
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

// What the door made of a request before it lent the connection for it: the request itself, read
// from the head, and perhaps some or all of its body, read into room that the request holds. It
// lives on the door's thread until it is lent, and then on the handler's.
struct Intake {
  Intake(Budget& budget, std::string peer, Request made) : request(std::move(made)) {
    lease.emplace(&budget, std::move(peer), cut, asked);
  }

  Request request;
  // As a Connection's own (see there), for a request whose room the door took.
  const CancelContext cut;
  const CancelContext asked;
  std::optional<Budget::Lease> lease;
  // Whether the door read the body, and what came of it; the rest, if any, comes after.
  bool reading = false;
  std::string body;
  size_t room = 0;                 // What the lease holds for the body.
  std::optional<wire::Pace> pace;  // Of the body, while it comes.
  bool begun = false;              // Some of the body has come.
};

// What is left of a reply that its socket did not take at once, which the door sends: with the room
// that the request holds for it, and what came after the request.
struct Leftover {
  std::string reply;
  std::shared_ptr<Intake> holder;
  std::string surplus;
};

// Reads the request of a head, or fails with wire::kErrMalformed, or the error that a body framed
// by a coding that the server cannot undo is (see Connection::refuse), for what no handler is to
// see.
Result<Request> MakeRequest(wire::Head& head, const std::string& remote_address,
                            const net::TlsConn* tls);

// One client's requests: all of them in turn over TLS, or else the one whose head the door took.
//
// Its reads and writes take no context, because a client that has merely finished sending still
// wants its answer. Stopping the server wakes them by shutting the socket down.
class Connection {
 public:
  // `server` ends when the server stops. `departures`, if any, watches the client, and is told
  // while a request listens to it. `intake` is what the door made of the request, if it made
  // anything.
  Connection(net::Socket& socket, wire::Outlet& outlet, net::TlsConn* tls, Roster::Member& member,
             const Handler& handler, Context server, Context present, const ServerOptions& options,
             Budget& budget, std::string remote_address, std::string peer,
             Departures::Watch* departures, std::shared_ptr<Intake> intake = nullptr);

  // Serves requests until the connection ends, reading each head as it comes.
  void Run();

  // Serves the request whose head has come, or answers what was wrong with it.
  Outcome Serve(Result<wire::HeadParse> parse);

  // What came after the request, which the next one begins with.
  std::string TakeSurplus();

  // What is left of the reply, for the door to send, if its socket did not take it all; the
  // connection then goes on as Serve() said only once it is gone.
  Leftover TakeLeftover() { return std::move(leftover_); }

 private:
  Outcome serve(wire::Head& head);

  // Says whether the connection can go on.
  bool answer(const wire::Head& head, Request& request);

  bool skipBody();
  // Whether the request at hand still awaits its client, whose FIN then ends it.
  void listen(bool listening);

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
  Departures::Watch* const departures_;
  bool listening_ = false;  // What the departures were last told.
  wire::Reader reader_{conn_};
  // Whether the door made the request; else it is made here, and its room taken here.
  const bool from_door_;
  const std::shared_ptr<Intake> intake_;
  Leftover leftover_;
  // Canceled once the room of a request is cut for another peer's, which ends the connection: a
  // body on its way is answered by its own thread, and a reply on its way is broken off, its
  // socket shut before the handler wakes.
  const CancelContext cut_ = intake_->cut;
  // The body of the request at hand; one that the door read may have been cut before the
  // connection was lent, and is answered then.
  std::atomic<bool> arriving_ = from_door_;
  const Context::Registration shut_ = cut_.OnDone([this] {
    if (!arriving_) socket_.Shutdown();
    present_.Cancel();
  });
  // Canceled once a request whose handler works is to give way to another peer's: the handler
  // sees its request end, keeps its room until it returns, and its answer is sent.
  const CancelContext asked_ = intake_->asked;
  const Context::Registration ask_ = asked_.OnDone([this] { present_.Cancel(); });
};

}  // namespace tovak::http
