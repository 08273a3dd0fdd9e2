#include "base/http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/http/budget.h"
#include "base/http/roster.h"
#include "base/http/wire.h"
#include "base/net/address.h"
#include "base/os/limits.h"
#include "base/sync/guarded.h"
#include "base/sync/signal.h"
#include "base/sync/task_group.h"
#include "base/text/text.h"

namespace tovak::http {
namespace {

// A reply up to this size is held back to leave in one piece.
constexpr size_t kHoldBack = 32 << 10;
// A reply handed over at once from this size on, before any of it was sent, was built in memory,
// and counts.
constexpr size_t kBuiltWhole = 256 << 10;
constexpr std::string_view kNoRoomForBody = "Server busy: no room for the request body";
constexpr std::string_view kNoRoomForReply = "Server busy: no room for the reply";
// A body framed by a coding that this server cannot undo: it cannot even find the body's end.
constexpr ErrorKind kErrUnknownCoding{"http: unknown transfer coding"};
// An unread request body up to this size is skipped to keep the connection.
constexpr uint64_t kMaxSkipped = 256 << 10;
constexpr Duration kLinger = 500ms;
// What each connection may cost: its socket, an eventfd for its handler to wait on, what the
// handler opens on its behalf (a file, a proxied socket), and a tunnel's two sockets and their
// eventfds in front of it.
constexpr size_t kDescriptorsPerConnection = 8;
constexpr size_t kLeastConnections = 16;
constexpr size_t kMostConnections = 4096;

constexpr std::string_view kTooBusy = "Too many connections\n";
// Threads that take newcomers at the door, at most one for each core.
constexpr size_t kAcceptors = 8;

std::optional<Duration> bound(Duration duration) {
  if (duration <= 0s) return std::nullopt;
  return duration;
}

// The peer that every client of a unix socket counts for: all are of this machine, and none has an
// address.
constexpr std::string_view kLocalPeer = "unix";

// An accepted client with its place.
struct Client {
  // `address` is "ip:port", or empty on a unix socket.
  Client(net::Socket accepted, std::string address, Roster& roster)
      : socket(std::move(accepted)),
        address(std::move(address)),
        member(roster, socket,
               this->address.empty() ? std::string(kLocalPeer) : net::PeerOf(this->address)) {}

  net::Socket socket;
  const std::string address;
  Roster::Member member;
};

// Cancels a context when a client hangs up, which its own thread cannot notice while a handler
// runs. One thread watches for all of them.
class Departures {
 public:
  explicit Departures(os::Fd epoll) : epoll_(std::move(epoll)) {}

  // Watches the socket for as long as the result lives.
  [[nodiscard]] auto Watch(const net::Socket& socket, CancelContext present) {
    const uint64_t id = next_id_++;
    watched_.Lock()->emplace(id, std::move(present));
    epoll_event interest{.events = EPOLLRDHUP | EPOLLONESHOT, .data = {.u64 = id}};
    epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket.fd(), &interest);
    return Defer([this, id] { watched_.Lock()->extract(id); });
  }

  void Run(const Context& ctx) {
    while (os::Await(ctx, epoll_.get(), POLLIN)) {
      for (epoll_event event; epoll_wait(epoll_.get(), &event, 1, 0) == 1;) {
        const auto left = watched_.Lock()->extract(uint64_t{event.data.u64});
        if (left) left.mapped().Cancel();
      }
    }
  }

 private:
  os::Fd epoll_;
  std::atomic<uint64_t> next_id_ = 0;
  Guarded<std::unordered_map<uint64_t, CancelContext>> watched_;
};

const std::string& currentDate() {
  thread_local int64_t second = -1;
  thread_local std::string date;
  if (const Time now = SystemClock().Now(); now.unix_seconds() != second) {
    second = now.unix_seconds();
    date = Zone::Utc().Format("%a, %d %b %Y %H:%M:%S GMT", now);
  }
  return date;
}

// A reply on its way to a connection. What it holds of a reply built whole counts against the
// server's budget until the handler returns, as the handler's own copies of it live as long. While
// its request holds room, what it sends is to be taken at the least rate: one that falls behind it
// may lose its room to another peer, which closes the connection.
class Reply final : public ResponseWriter {
 public:
  // A stream that finds no room cancels `ctx`, whose end also ends a wait for room.
  Reply(net::Conn& conn, wire::Outlet& outlet, const net::Socket& socket, const wire::Head& request,
        Roster::Member& member, const ServerOptions& options, Budget::Lease* lease,
        const CancelContext* ctx = nullptr)
      : conn_(conn),
        outlet_(outlet),
        socket_(socket),
        request_(request),
        member_(member),
        options_(options),
        lease_(lease),
        ctx_(ctx),
        keep_alive_(request.keep_alive) {}

  // Asks a client that waits for it to send its body.
  void Continue() {
    if (!started_ && !conn_.Write({}, "HTTP/1.1 100 Continue\r\n\r\n")) Abort();
  }

  bool BeginStream() override {
    if (member_.Stream()) return true;
    keep_alive_ = false;
    if (ctx_ != nullptr) ctx_->Cancel();
    return false;
  }

  void Abort() override {
    broken_ = true;
    socket_.Shutdown();
  }

  void CloseAfterwards() { keep_alive_ = false; }

  // Answers 503 at once, in place of whatever the handler answers later, and closes the
  // connection after it; a reply that has begun is broken off.
  void Overrule(std::string_view reason) {
    keep_alive_ = false;
    if (broken_) return;
    if (started_) return Abort();
    held_.clear();
    forgetStatus();
    for (const char* name : {"Content-Length", "Content-Type", "Transfer-Encoding"}) {
      headers().Remove(name);
    }
    Error(503, reason);
    send({}, /*last=*/true);
    broken_ = true;
  }

  // Counts `bytes` more that the handler builds for its reply, waiting a while for room.
  bool Reserve(size_t bytes) { return hold(reply_held_ + bytes, /*wait=*/true); }

  // Sends the rest, and says whether the connection can carry another request.
  bool Finish() {
    if (!started_ && !headers().Has("Content-Length")) {
      headers().Set("Content-Length", std::to_string(held_.size()));
    }
    return send({}, /*last=*/true) && keep_alive_ && owed_.value_or(0) == 0;
  }

 private:
  bool write(std::string_view data) override {
    if (held_.size() + data.size() > kHoldBack) return send(data, /*last=*/false);
    held_ += data;
    return !broken_;
  }

  bool flush() override { return send({}, /*last=*/false); }

  // A large piece handed over before anything was sent is a reply built whole; a stream's pieces
  // are written as they are built. One that the budget has no room for at once is refused rather
  // than waited with, since waiting would hold it all the same.
  bool hold(size_t bytes, bool wait) {
    if (bytes <= reply_held_) return true;
    if (lease_ != nullptr &&
        !lease_->Grow(bytes - reply_held_, wait, ctx_ != nullptr ? Context(*ctx_) : Context())) {
      Overrule(kNoRoomForReply);
      return false;
    }
    reply_held_ = bytes;
    return true;
  }

  bool send(std::string_view data, bool last) {
    if (broken_) return false;
    if (!started_ && data.size() >= kBuiltWhole && !hold(data.size(), /*wait=*/false)) {
      return false;
    }
    std::string out;
    if (!std::exchange(started_, true)) appendHead(out);
    appendBody(out, held_);
    held_.clear();
    // A large piece leaves from where it lies, not from a copy.
    std::string after;
    if (data.size() <= kHoldBack) {
      appendBody(out, data);
      data = {};
    } else if (data = owed(data); chunked_ && !data.empty()) {
      fmt::format_to(std::back_inserter(out), "{:x}\r\n", data.size());
      after = "\r\n";
    }
    if (last && chunked_) (data.empty() ? out : after) += wire::kLastChunk;
    // A client that took none of it for long, fell behind while it held room, or has gone, gets
    // no more: its handler's request ends with the connection.
    const bool paced = keepPace();
    const Defer settled([&] { settle(paced); });
    for (const std::string_view piece : {std::string_view(out), data, std::string_view(after)}) {
      if (!piece.empty() && !conn_.Write({}, piece)) {
        Abort();
        break;
      }
    }
    return !broken_;
  }

  // While the request holds room, its reply's bytes keep a pace that spans the whole reply, by
  // which the request is judged while they leave. Says whether they do.
  bool keepPace() {
    if (lease_ == nullptr || lease_->held() == 0) return false;
    // A client that took all that was sent before is behind in nothing: a handler that paused
    // between pieces (a stream of events, say) begins the pace anew.
    if (!pace_ || outlet_.AllTaken()) {
      pace_.emplace(bound(options_.write_timeout), options_.reply_rate,
                    [this](Instant due) { lease_->Due(due, bound(options_.write_timeout)); });
    } else if (const auto due = pace_->due()) {
      lease_->Due(*due, bound(options_.write_timeout));
    }
    outlet_.Keep(&*pace_);
    return true;
  }

  void settle(bool paced) {
    outlet_.Keep(nullptr);
    if (paced) lease_->Settled();
  }

  void appendHead(std::string& out) {
    chooseFraming();
    if (text::EqualFold(headers().Get("Connection"), "close")) keep_alive_ = false;
    if (!keep_alive_ || request_.http10) {
      headers().Set("Connection", keep_alive_ ? "keep-alive" : "close");
    }
    if (!headers().Has("Date")) headers().Add("Date", currentDate());
    if (!held_.empty() && !headers().Has("Content-Type")) {
      headers().Add("Content-Type", "text/plain; charset=utf-8");
    }
    fmt::format_to(std::back_inserter(out), "HTTP/1.1 {} {}\r\n", status(), StatusText(status()));
    wire::AppendFields(out, headers());
  }

  void chooseFraming() {
    headers().Remove("Transfer-Encoding");
    const bool never_a_body = status() == 204 || status() == 304;
    if (!never_a_body) owed_ = text::ToInt<uint64_t>(headers().Get("Content-Length"));
    if (!owed_) headers().Remove("Content-Length");
    if (never_a_body || request_.method == "HEAD") owed_ = 0;
    if (owed_) return;
    if (request_.http10) {
      keep_alive_ = false;
    } else {
      chunked_ = true;
      headers().Add("Transfer-Encoding", "chunked");
    }
  }

  // What of `data` a body with a length still takes.
  std::string_view owed(std::string_view data) {
    if (!owed_) return data;
    data = data.substr(0, *owed_);
    *owed_ -= data.size();
    return data;
  }

  void appendBody(std::string& out, std::string_view data) {
    if (chunked_) return wire::AppendChunk(out, data);
    out += owed(data);
  }

  net::Conn& conn_;
  wire::Outlet& outlet_;
  const net::Socket& socket_;
  const wire::Head& request_;
  Roster::Member& member_;
  const ServerOptions& options_;
  Budget::Lease* const lease_;      // None: no bound.
  std::optional<wire::Pace> pace_;  // Once it sends while holding room.
  const CancelContext* const ctx_;
  bool keep_alive_;
  bool started_ = false;
  bool chunked_ = false;
  bool broken_ = false;
  std::optional<uint64_t> owed_;  // Of a body with a length.
  size_t reply_held_ = 0;         // Counted against the budget.
  std::string held_;
};

// One client's requests, in turn.
//
// Its reads and writes take no context, because a client that has merely finished sending still
// wants its answer. Stopping the server wakes them by shutting the socket down.
class Connection {
 public:
  Connection(net::Socket& socket, std::string_view remote_address, wire::Outlet& outlet,
             net::TlsConn* tls, Roster::Member& member, const Handler& handler, Context present,
             const ServerOptions& options, Budget& budget)
      : socket_(socket),
        remote_address_(remote_address),
        tls_(tls),
        outlet_(outlet),
        conn_(tls != nullptr ? static_cast<net::Conn&>(*tls) : outlet),
        member_(member),
        handler_(handler),
        present_(present.WithCancel()),
        options_(options),
        budget_(budget) {}

  void Run() {
    while (true) {
      if (!reader_.HasSurplus() &&
          !conn_.WaitReadable({}, bound(options_.idle_timeout)).has_value()) {
        return;
      }
      // From the head's first byte, which has arrived.
      std::optional<Instant> deadline;
      if (const auto limit = bound(options_.head_timeout)) {
        deadline = SystemClock().Monotonic() + *limit;
      }
      reader_.Limit(deadline, std::nullopt);
      auto head = reader_.ReadRequest({});
      if (!member_.Kept()) return;
      if (!head) return refuse(head.error());
      reader_.Limit(std::nullopt, bound(options_.body_timeout));
      auto request = makeRequest(*head);
      if (!request) return refuse(request.error());
      if (!answer(*head, *request)) return hangUp();
    }
  }

 private:
  // Fails with wire::kErrMalformed, or kErrUnknownCoding, for what no handler is to see.
  Result<Request> makeRequest(wire::Head& head) const {
    const auto is_host = [](const Headers::Field& field) {
      return text::EqualFold(field.first, "Host");
    };
    const auto hosts = std::ranges::count_if(head.headers, is_host);
    if (hosts > 1 || (!head.http10 && hosts == 0)) return Fail(malformed("one Host is needed"));
    if (hosts == 1 && !wire::IsHost(std::ranges::find_if(head.headers, is_host)->second)) {
      return Fail(malformed("a Host that is not one host"));
    }
    if (head.headers.Has("Transfer-Encoding")) {
      if (!head.chunked) return Fail(malformed("no end to the body"));
      const auto codings = head.headers.List("Transfer-Encoding");
      if (codings.size() != 1 || !text::EqualFold(codings[0], "chunked")) {
        return Fail(kErrUnknownCoding);
      }
      // An old peer's framing is not to be trusted: what follows the body may belong to it.
      if (head.http10) head.keep_alive = false;
    }
    Request request{.method = head.method,
                    .headers = std::move(head.headers),
                    .remote_address = remote_address_};
    if (tls_ != nullptr) request.peer_chain = tls_->peer_chain();
    if (auto set = request.SetTarget(head.target); !set)
      return Fail(malformed(set.error().message()));
    return request;
  }

  static Error malformed(std::string_view why) {
    return Error(wire::kErrMalformed, fmt::format("{}: {}", wire::kErrMalformed.message, why));
  }

  // Says whether the connection can go on.
  bool answer(const wire::Head& head, Request& request) {
    const CancelContext ctx = present_.WithCancel();
    const Defer cancel([&] { ctx.Cancel(); });
    request.ctx = ctx;
    // Given back once the handler has returned, with whatever it built.
    std::optional<Budget::Lease> lease(std::in_place, &budget_, member_.peer_name(), cut_, asked_);
    Reply reply(conn_, outlet_, socket_, head, member_, options_, &*lease, &ctx);
    bool invite = !head.http10 && text::EqualFold(request.headers.Get("Expect"), "100-continue");
    // A body that stalled or broke its framing is not waited for a second time.
    bool broken = false;
    const std::optional<Duration> grace = bound(options_.body_timeout);
    wire::Pace pace(grace, options_.body_rate);
    bool begun = false;  // Some of the body has come.
    // A body cut for another's wakes from its wait for bytes, finds its lease cut, and is answered
    // here.
    const auto refused = [&]() -> Result<size_t> {
      broken = true;
      reply.Overrule(kNoRoomForBody);
      return Fail(kErrNoRoom);
    };
    arriving_ = !reader_.Finished();
    if (!arriving_) {
      lease->Settled();
    } else {
      if (const auto due = pace.due()) lease->Due(*due, grace, begun);
      auto source = [&](std::span<char> buffer) -> Result<size_t> {
        if (std::exchange(invite, false)) reply.Continue();
        Result<size_t> read = 0;
        if (!lease->Cut()) {
          reader_.Limit(lease->held() > 0 ? pace.due() : std::nullopt,
                        bound(options_.body_timeout));
          read = reader_.ReadBody(cut_, buffer);
          if (read) pace.Came(*read);
          begun = begun || read.value_or(0) > 0;
          if (const auto due = pace.due(); due && arriving_) lease->Due(*due, grace, begun);
        }
        if (lease->Cut()) return refused();
        broken = broken || !read;
        if ((reader_.Finished() || broken) && arriving_.exchange(false)) {
          lease->Settled();
          // Cut a moment ago, it may have been taken for one still on its way.
          if (lease->Cut()) return refused();
        }
        return read;
      };
      // A body held in memory takes its room before it is read: one of a known length all of it
      // at once, so that it is read into room it holds, and a chunked one as it comes, before each
      // piece. Bodies that stream elsewhere take none.
      auto meter = [&, reserved = false](size_t more) mutable -> Result<void> {
        if (head.body_size) {
          if (std::exchange(reserved, true)) return {};
          more = *head.body_size;
        }
        if (lease->Grow(more, /*wait=*/true, ctx)) return {};
        reply.Overrule(kNoRoomForBody);
        return Fail(kErrNoRoom);
      };
      request.body = Body(source, head.body_size, meter);
    }
    request.reserve = [&](size_t bytes) { return reply.Reserve(bytes); };

    handler_(request, reply);
    member_.EndStream();

    // A handler that went on although its room was cut is not heard. One asked to give way kept
    // its room, and its answer, whatever it is, is its client's; the connection then closes.
    if (lease->Cut()) reply.Overrule(arriving_ ? kNoRoomForBody : kNoRoomForReply);
    if (lease->Yielding() ||
        (!reader_.Finished() &&
         (broken || invite || head.body_size.value_or(UINT64_MAX) > kMaxSkipped))) {
      reply.CloseAfterwards();
    }
    if (!reply.Finish() || lease->Cut() || lease->Yielding()) return false;
    // What the handler built is gone, and what is left of the body is skipped without room.
    lease.reset();
    reader_.Limit(std::nullopt, bound(options_.body_timeout));
    return skipBody();
  }

  bool skipBody() {
    char ignored[4096];
    while (!reader_.Finished()) {
      if (!reader_.ReadBody({}, ignored)) return false;
    }
    return true;
  }

  void refuse(const Error& error) {
    int status = 400;
    if (error.Is(wire::kErrHeadTooLarge)) {
      status = 431;
    } else if (error.Is(kErrUnknownCoding)) {
      status = 501;
    } else if (!error.Is(wire::kErrMalformed)) {
      return;
    }
    const wire::Head unknown;
    Reply reply(conn_, outlet_, socket_, unknown, member_, options_, nullptr);
    reply.Error(status, fmt::format("{} {}", status, StatusText(status)));
    reply.Finish();
    hangUp();
  }

  // Closing on unread input resets the connection, which could cost the client its reply.
  void hangUp() {
    if (!conn_.CloseWrite({}) || reader_.Finished()) return;
    const Context linger = Context().WithTimeout(kLinger);
    char ignored[4096];
    while (socket_.Read(linger, ignored).value_or(0) > 0) continue;
  }

  net::Socket& socket_;
  // Read once, at the door.
  const std::string remote_address_;
  net::TlsConn* const tls_;
  wire::Outlet& outlet_;
  net::Conn& conn_;
  Roster::Member& member_;
  const Handler& handler_;
  // The context of its requests, which a cut ends.
  const CancelContext present_;
  const ServerOptions& options_;
  Budget& budget_;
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

void serveClient(const Context& ctx, Client& client, const Handler& handler,
                 const ServerOptions& options, Departures& departures, Budget& budget) {
  net::Socket& socket = client.socket;
  const auto wake = ctx.OnDone([&] { socket.Shutdown(); });
  const CancelContext present = ctx.WithCancel();
  const auto watch = departures.Watch(socket, present);
  wire::Outlet outlet(socket, bound(options.write_timeout));
  // The connection waits on its client while a read finds nothing to take or a write no room.
  bool waiting = false;
  outlet.OnWaiting([&](bool begins) {
    if (begins) {
      waiting = client.member.Wait();
    } else if (std::exchange(waiting, false)) {
      client.member.Work();
    }
  });
  std::unique_ptr<net::TlsConn> tls;
  if (options.tls) {
    const auto limit = bound(options.head_timeout);
    auto secured =
        net::TlsConn::Server(limit ? Context(ctx.WithTimeout(*limit)) : ctx, outlet, *options.tls);
    if (!secured) return;
    tls = *std::move(secured);
  }
  Connection(socket, client.address, outlet, tls.get(), client.member, handler, present, options,
             budget)
      .Run();
}

// What a newcomer without a place is told.
std::string tooBusy(const ServerOptions& options) {
  Headers headers = options.refusal_headers;
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  headers.Set("Content-Length", std::to_string(kTooBusy.size()));
  headers.Set("Connection", "close");
  std::string out = "HTTP/1.1 503 Service Unavailable\r\n";
  wire::AppendFields(out, headers);
  return out.append(kTooBusy);
}

// Cheap enough for the thread that accepts: a new socket has room for this much. A request that has
// already come is taken in, since closing on unread bytes would reset the connection, and the
// client might lose the answer.
void refuse(net::Socket& socket, std::string_view answer) {
  (void)socket.Write({}, answer);
  (void)socket.CloseWrite({});
  char ignored[4096];
  (void)recv(socket.fd(), ignored, sizeof ignored, MSG_DONTWAIT);
}

// A client that closed without a word: a FIN hands its connection to the door as if it had spoken.
// It is let go there, at the cost of no place and no thread.
bool goneUnheard(const net::Socket& socket) {
  char first;
  const ssize_t peeked = recv(socket.fd(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

size_t DefaultMaxConnections() {
  return std::clamp(os::DescriptorLimit() / kDescriptorsPerConnection, kLeastConnections,
                    kMostConnections);
}

Result<void> Serve(const Context& ctx, net::Listener& listener, const Handler& handler,
                   const ServerOptions& options) {
  os::Fd epoll(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return FailErrno("epoll_create");
  Departures departures(std::move(epoll));
  Roster roster(options.max_connections > 0 ? options.max_connections : DefaultMaxConnections(),
                options.crowds);
  Budget budget(options.memory_budget, options.memory_wait, options.crowds);
  const std::string too_busy = tooBusy(options);
  // An HTTP client speaks first. Over TCP, the kernel hands a connection to the door only once its
  // first bytes have come (or, for one that stays silent, after a second), so that a client that
  // is slow to send its request is never taken for one that waits idle and closed to make room
  // before it has said a word. A unix socket has no such option, and needs none.
  constexpr int kSilentSeconds = 1;
  (void)setsockopt(listener.fd(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &kSilentSeconds,
                   sizeof kSilentSeconds);
  // Those of the connections, and the one that watches for departures.
  const size_t most_threads = roster.most_served() + 1;
  TaskGroup tasks;
  if (!tasks.Go([&](const Context& ctx) { departures.Run(ctx); })) {
    return Fail("cannot start a thread");
  }
  // Every newcomer costs the door a few system calls, whether it is refused, takes another's place
  // or is given a thread. A flood that dials again as soon as it is turned away keeps the
  // listener's queue full, and whoever dials once waits behind all of it: several threads take
  // that queue, so that it drains even on a busy machine. They share one context, so that they end
  // together, on the first failure or when `ctx` is done.
  const CancelContext door = ctx.WithCancel();
  (void)door.fd();  // Made now, rather than by whichever thread first finds nobody.
  Guarded<std::optional<Error>> failed;
  const auto accept = [&] {
    while (true) {
      auto socket = listener.Accept(door);
      if (door.Done()) return;
      if (!socket) {
        failed.Lock()->emplace(socket.error());
        door.Cancel();
        return;
      }
      if (goneUnheard(*socket)) continue;
      // One that reset its connection while it waited in the queue may still have its request
      // there to be read, but no longer an address: it is gone, and is closed here.
      auto address = socket->RemoteAddressIfConnected();
      if (!address) continue;
      // Whatever fails in taking one newcomer closes that one alone: the door goes on.
      try {
        auto client = std::make_unique<Client>(*std::move(socket), *std::move(address), roster);
        if (!roster.Admit(client->member)) {
          refuse(client->socket, too_busy);
          continue;
        }
        // A thread that has left its place may not be gone yet: the newcomer's waits for it, so
        // that the threads are as bounded as the places. Without a thread to spare, the client is
        // dropped.
        tasks.Go(
            ctx,
            [&, client = std::move(client)](const Context& ctx) {
              serveClient(ctx, *client, handler, options, departures, budget);
            },
            most_threads);
      } catch (const std::exception& failure) {
        std::fputs(fmt::format("http: a newcomer was closed: {}\n", failure.what()).c_str(),
                   stderr);
      }
    }
  };
  {
    // Once the first newcomer is taken, every thread of the server is there.
    const Signal started;
    // Joined before what they share goes.
    TaskGroup acceptors;
    const size_t count = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kAcceptors);
    for (size_t i = 1; i < count; ++i) {
      if (!acceptors.Go([&](const Context&) {
            started.Wait();
            accept();
          })) {
        break;
      }
    }
    started.Fire();
    accept();
  }
  if (auto error = failed.Get(); error && !ctx.Done()) return Fail(*std::move(error));
  return {};
}

}  // namespace tovak::http
