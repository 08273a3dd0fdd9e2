// A reply on its way to a connection, and the pace it is taken at. Private to this folder.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/http/budget.h"
#include "base/http/departures.h"
#include "base/http/handler.h"
#include "base/http/roster.h"
#include "base/http/server.h"
#include "base/http/wire.h"
#include "base/net/conn.h"
#include "base/net/socket.h"
#include "base/sync/context.h"

namespace tovak::http {

inline constexpr std::string_view kNoRoomForBody = "Server busy: no room for the request body";
inline constexpr std::string_view kNoRoomForReply = "Server busy: no room for the reply";
// Why a request ended while its handler worked, when the server ended it.
inline constexpr std::string_view kRoomNeeded =
    "Server busy: the request's room is needed by another client";
inline constexpr std::string_view kPlaceNeeded =
    "Server busy: the connection's place is needed by another client";
inline constexpr std::string_view kStopping = "Server stopping";
inline constexpr std::string_view kRequestEnded = "Server busy: the request was ended";

// A duration of ServerOptions, of which 0 is no bound.
inline std::optional<Duration> BoundOf(Duration duration) {
  if (duration <= Duration::zero()) return std::nullopt;
  return duration;
}

// A reply on its way to a connection. What it holds of a reply built whole counts against the
// server's budget until the handler returns, as the handler's own copies of it live as long. While
// its request holds room, what it sends is to be taken at the least rate: one that falls behind it
// may lose its room to another peer, which closes the connection.
class Reply final : public ResponseWriter {
 public:
  // A stream that finds no room cancels `ctx`, whose end also ends a wait for room. `server` ends
  // when the server stops. `departures`, if any, watches the client, and is told of a stream,
  // which listens to its client for as long as it lasts.
  Reply(net::Conn& conn, wire::Outlet& outlet, const net::Socket& socket, const wire::Head& request,
        Roster::Member& member, const ServerOptions& options, Budget::Lease* lease,
        const CancelContext* ctx = nullptr, const Context* server = nullptr,
        Departures::Watch* departures = nullptr);

  // Asks a client that waits for it to send its body.
  void Continue();

  bool BeginStream() override;

  void Abort() override;

  void CloseAfterwards();

  // Answers 503 at once, in place of whatever the handler answers later, and closes the
  // connection after it; a reply that has begun is broken off.
  void Overrule(std::string_view reason);

  // Counts `bytes` more that the handler builds for its reply, waiting a while for room.
  bool Reserve(size_t bytes);

  // Why the server ended the request while its handler worked, if it did: it stops, or the
  // request's room or its place was needed for another client.
  std::optional<std::string_view> GaveWay() const;

  // A handler whose request the server ended, and that then failed or answered nothing, gave up
  // its work for it: its client hears why, in place of what was made of the work cut short. What
  // it answered otherwise is the work's, done after all, and stands. One that answered nothing
  // once its request ended for any other reason is never taken to have answered 200: its client
  // hears that the request ended, or nothing at all if it has gone.
  void Explain();

  // Sends the rest, and says whether the connection can carry another request.
  bool Finish();

  // From here, a reply built whole is written only as far as its socket takes it at once: its
  // first large piece, if nothing follows it, and its last bytes. The rest is kept, for the door to
  // send once the handler has returned, so that a client that takes it slowly holds no thread.
  void LeaveRestToDoor() { door_finishes_ = true; }
  // What is kept, once the reply is finished.
  std::string TakeUnsent() { return std::move(unsent_); }

 private:
  bool write(std::string_view data) override;

  bool flush() override;

  // A large piece handed over before anything was sent is a reply built whole; a stream's pieces
  // are written as they are built. One that the budget has no room for at once is refused rather
  // than waited with, since waiting would hold it all the same.
  bool hold(size_t bytes, bool wait);

  bool send(std::string_view data, bool last);

  // Writes what the socket takes at once, and keeps the rest.
  void sendOrKeep(std::string_view data);

  // While the request holds room, its reply's bytes keep a pace that spans the whole reply, by
  // which the request is judged while they leave. Says whether they do.
  bool keepPace();

  void settle(bool paced);

  void appendHead(std::string& out);

  void chooseFraming();

  // What of `data` a body with a length still takes.
  std::string_view owed(std::string_view data);

  void appendBody(std::string& out, std::string_view data);

  net::Conn& conn_;
  wire::Outlet& outlet_;
  const net::Socket& socket_;
  const wire::Head& request_;
  Roster::Member& member_;
  const ServerOptions& options_;
  Budget::Lease* const lease_;      // None: no bound.
  std::optional<wire::Pace> pace_;  // Once it sends while holding room.
  const CancelContext* const ctx_;
  const Context* const server_;
  Departures::Watch* const departures_;
  bool keep_alive_;
  bool started_ = false;
  bool chunked_ = false;
  bool broken_ = false;
  std::optional<uint64_t> owed_;  // Of a body with a length.
  size_t reply_held_ = 0;         // Counted against the budget.
  std::string held_;
  bool door_finishes_ = false;
  bool streamed_ = false;
  std::string unsent_;  // Kept for the door; sent first if more follows.
};

}  // namespace tovak::http
