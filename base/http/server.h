// An HTTP/1.1 server: an event loop holds the connections, and a pool of threads runs the handlers.
//
//   auto listener = TRY(net::Listener::Tcp(":8080"));
//   return http::Serve(ctx, listener, router);

#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/http/handler.h"
#include "base/net/socket.h"
#include "base/net/tls.h"

namespace tovak::http {

// What a server's door counts as it goes, for tests that judge whom it closes: they look only once
// those it may choose among are seen to wait on their client, and those it closed before are gone.
class DoorGauges {
 public:
  std::atomic<size_t> places = 0;      // Connections that hold a place, streams included.
  std::atomic<size_t> waiting = 0;     // Connections that wait on their client.
  std::atomic<size_t> winding_up = 0;  // Closed to make room while a handler served them.
  std::atomic<size_t> newcomers = 0;   // Newcomers that wait at the door for a place.

  // The connection on `socket` begins to wait on its client in `rank` (0 is the first to give
  // its place), or, with none, no longer waits.
  void Waits(const net::Socket& socket, std::optional<int> rank);
  // The rank of each connection that waits, by its client's address as RemoteAddress gave it when
  // its wait began: a test that judges whom the server closes must know which ones wait, and how,
  // not only how many.
  std::map<std::string, int> WaitingClients() const;

 private:
  struct Wait {
    std::string client;
    int rank;
  };
  mutable std::mutex mutex_;
  std::unordered_map<const net::Socket*, Wait> waits_;
};

// What one client may hold. A reply being written has no deadline as long as its client takes
// some of it, so an event stream or a download lasts as long as its client reads, however slowly,
// unless its request holds room in the memory budget. A duration of 0 is no bound.
struct ServerOptions {
  // How long a connection may lie before its first request and between two.
  Duration idle_timeout = 5min;
  // How long a request's head may take from its first byte, and a TLS handshake from the start.
  Duration head_timeout = 60s;
  // How long a request's body may pause while its handler reads it.
  Duration body_timeout = 60s;
  // Bytes a second that a body holding room in the memory budget must keep coming at, on average;
  // one that falls behind by more than body_timeout's worth is ended as a paused one is. 0 is no
  // bound.
  size_t body_rate = 8 << 10;
  // How long a reply may wait for its client to take any of the bytes it sends. Past that the
  // connection is closed, which ends its handler's request too.
  Duration write_timeout = 60s;
  // Bytes a second that the client must take, on average, of a reply whose request holds room in
  // the memory budget (its body, or the reply itself); one that falls behind by more than
  // write_timeout's worth is closed as one that takes nothing is. 0 is no bound.
  size_t reply_rate = 8 << 10;
  // Bytes that the requests being served hold in memory at once: bodies read whole, and replies
  // built whole (see Reserve); 0 is no bound. Bodies that stream elsewhere do not count.
  size_t memory_budget = 16 << 20;
  // How long a body waits for room in that budget, unless its request ends first. It is then
  // answered 503, and its connection closed. A body of a known length takes room for all of it
  // before it is read. The budget is shared fairly among peers (net::PeerOf): a request whose peer
  // holds less of it than another may take the room of that peer's slowest body being received,
  // which is answered the same way, or reply being sent, whose connection is closed, if it is
  // behind its least rate, or of a body none of which has come. A request whose handler works is
  // only told to give way: its context ends, it keeps its room until the handler returns, and
  // whatever the handler answers is sent before the connection closes. Bodies of at most 64 KiB
  // have room of their own.
  Duration memory_wait = 5s;
  // For handlers that take every body into memory: the most of a request's body that its handler
  // takes, given the request. The door then reads a body up to that size itself, into room that
  // its request holds, before the handler runs, so that a body that comes slowly holds no thread;
  // the handler finds it in memory. It waits for room in line as a handler would, holding no
  // thread either; one that finds none in time, or loses it to another's, is answered 503, and one
  // that breaks off, pauses too long or falls behind its least rate 400, neither reaching the
  // handler. A body of a greater announced length, and a chunked one once it would pass the size,
  // are left to the handler to refuse or read. None: handlers read every body.
  std::function<size_t(const Request&)> body_in_memory;
  // Connections served at once; 0 is DefaultMaxConnections().
  size_t max_connections = 0;
  // Peers (net::PeerOf) that stand for many clients, each of which a server in front of this one
  // admits by a fair share of its own: a proxy, a tunnel. A newcomer of theirs is never refused
  // for holding the most, but takes the place of theirs that waits longest, or else their oldest.
  // A body of theirs that finds no room in the memory budget may take that of their slowest body,
  // if it comes faster.
  std::vector<std::string> crowds;
  // Fields of the 503 "Too many connections" that a newcomer gets when there is no place for it,
  // which no handler sees: what every answer of the handler carries (cross-origin fields, say).
  Headers refusal_headers;
  std::optional<net::TlsOptions> tls;
  // Kept up to date while the server runs, if given; it must outlive the server.
  DoorGauges* gauges = nullptr;
};

// A share of the descriptor limit, within a few thousand.
size_t DefaultMaxConnections();

// Serves until the context is done, which is success, or the listener fails. It then breaks all
// connections and waits for their handlers; a request that has yet to reach its handler by then,
// whether it waits for a thread, behind another on its connection or at the door, is not begun, and
// its connection closes unanswered. A lack of descriptors or threads refuses clients for a
// while, and ends nothing.
//
// The bound of connections is shared fairly among sites (net::SiteOf: an IPv4 address or an IPv6
// /48) and within a site among its peers (net::PeerOf: an IPv6 /64), counting the places that are
// not event streams (net::Shares). When it is full, a newcomer whose site, or whose peer within its
// site, holds fewer places than another takes a place of the peer that holds the most: its
// connection that has waited longest on its client (for a request, for more of a head or a body, or
// to take a reply), or else its oldest, even one at work, whose request is then cancelled and whose
// connection closes once the handler has answered.
// Of those that hold as many, the one that gave a place up longest ago gives. A newcomer whose own
// peer holds the most takes the place of one of its own that waits (beside other peers, one that
// has waited a moment), or is answered 503 and closed; a newcomer of a peer that stands for many
// (ServerOptions::crowds) takes its own oldest instead. Event streams (ResponseWriter::BeginStream)
// are never closed for an ordinary newcomer and may take only half of the places; beyond that, a
// stream asked by a peer that holds fewer streams closes the oldest stream of the one that holds
// the most, by the same rule, and is otherwise answered 503.
//
// A malformed request is answered 400 and oversized headers 431, without reaching the handler: so
// is one with a target of no single meaning (see Request::SetTarget) or more than one Host. A body
// framed by any transfer coding but chunked alone is answered 501. An HTTP/1.0 request with a
// chunked body is answered, and its connection then closed. An exception from the handler ends its
// connection and goes to TaskGroup::OnException.
//
// Each request's handler runs on a thread of the server's pool, beside any number of others; no
// thread serves a connection while it waits for its next request, or for more of a head.
Result<void> Serve(const Context& ctx, net::Listener& listener, const Handler& handler,
                   const ServerOptions& options = {});

}  // namespace tovak::http
