#include "base/http/connection.h"

#include <algorithm>

#include "base/text/text.h"

namespace tovak::http {
namespace {

// A body framed by a coding that this server cannot undo: it cannot even find the body's end.
constexpr ErrorKind kErrUnknownCoding{"http: unknown transfer coding"};
// An unread request body up to this size is skipped to keep the connection.
constexpr uint64_t kMaxSkipped = 256 << 10;

Error malformed(std::string_view why) {
  return Error(wire::kErrMalformed, fmt::format("{}: {}", wire::kErrMalformed.message, why));
}

}  // namespace

Result<Request> MakeRequest(wire::Head& head, const std::string& remote_address,
                            const net::TlsConn* tls) {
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
  Request request{
      .method = head.method, .headers = std::move(head.headers), .remote_address = remote_address};
  if (tls != nullptr) request.peer_chain = tls->peer_chain();
  if (auto set = request.SetTarget(head.target); !set)
    return Fail(malformed(set.error().message()));
  return request;
}

Connection::Connection(net::Socket& socket, wire::Outlet& outlet, net::TlsConn* tls,
                       Roster::Member& member, const Handler& handler, Context server,
                       Context present, const ServerOptions& options, Budget& budget,
                       std::string remote_address, std::string peer, Departures::Watch* departures,
                       std::shared_ptr<Intake> intake)
    : socket_(socket),
      tls_(tls),
      outlet_(outlet),
      conn_(tls != nullptr ? static_cast<net::Conn&>(*tls) : outlet),
      member_(member),
      handler_(handler),
      server_(std::move(server)),
      present_(present.WithCancel()),
      options_(options),
      budget_(budget),
      remote_address_(std::move(remote_address)),
      peer_(std::move(peer)),
      departures_(departures),
      from_door_(intake != nullptr),
      intake_(intake != nullptr ? std::move(intake)
                                : std::make_shared<Intake>(budget, peer_, Request{})) {}

void Connection::Run() {
  while (true) {
    if (!reader_.HasSurplus() &&
        !conn_.WaitReadable({}, BoundOf(options_.idle_timeout)).has_value()) {
      return;
    }
    // From the head's first byte, which has arrived.
    std::optional<Instant> deadline;
    if (const auto limit = BoundOf(options_.head_timeout)) {
      deadline = SystemClock().Monotonic() + *limit;
    }
    reader_.Limit(deadline, std::nullopt);
    auto head = reader_.ReadRequest({});
    if (member_.Evicted()) return;
    if (!head) return finish(refuse(head.error()));
    if (serve(*head) != Outcome::kKeep) return;
  }
}

Outcome Connection::Serve(Result<wire::HeadParse> parse) {
  if (!parse) return refuse(parse.error());
  wire::Head head = reader_.Resume(*std::move(parse));
  return serve(head);
}

std::string Connection::TakeSurplus() { return reader_.TakeSurplus(); }

Outcome Connection::serve(wire::Head& head) {
  // One that came after another's answer, on this thread, begins here.
  member_.EndAnswering();
  // Once the server stops, no request begins, wherever it waited: one lent by a door that had yet
  // to hear of the stop, one queued for a thread of the pool, one that came behind another. It is
  // closed unanswered, so its client knows that nothing of it was done.
  if (server_.Done()) return Outcome::kClose;
  reader_.Limit(std::nullopt, BoundOf(options_.body_timeout));
  auto request = from_door_ ? Result<Request>(std::move(intake_->request))
                            : MakeRequest(head, remote_address_, tls_);
  if (!request) return refuse(request.error());
  if (!answer(head, *request)) return hangUp();
  return Outcome::kKeep;
}

bool Connection::answer(const wire::Head& head, Request& request) {
  const CancelContext ctx = present_.WithCancel();
  const Defer cancel([&] { ctx.Cancel(); });
  request.ctx = ctx;
  // Given back once the handler has returned, with whatever it built: the door's, if it took room
  // for the body.
  // One connection's requests over TLS come one after another.
  if (!intake_->lease) intake_->lease.emplace(&budget_, peer_, cut_, asked_);
  Budget::Lease* const lease = &*intake_->lease;
  Reply reply(conn_, outlet_, socket_, head, member_, options_, lease, &ctx, &server_, departures_);
  // What the door read of the body, for which it asked the client if it had to.
  const bool prefetched = intake_->reading;
  std::string came = prefetched ? std::move(intake_->body) : std::string();
  bool invite =
      !prefetched && !head.http10 && text::EqualFold(request.headers.Get("Expect"), "100-continue");
  // A body that stalled or broke its framing is not waited for a second time.
  bool broken = false;
  const std::optional<Duration> grace = BoundOf(options_.body_timeout);
  std::optional<wire::Pace> own_pace;
  wire::Pace& pace = intake_->pace ? *intake_->pace : own_pace.emplace(grace, options_.body_rate);
  bool begun = intake_->begun;  // Some of the body has come.
  // What the door read of the body comes first, and the room it holds was taken already; like the
  // rest, these outlive the body's reads.
  size_t given = 0;
  size_t metered = prefetched ? intake_->room : 0;
  // A body cut for another's wakes from its wait for bytes, finds its lease cut, and is answered
  // here.
  const auto refused = [&]() -> Result<size_t> {
    broken = true;
    reply.Overrule(kNoRoomForBody);
    return Fail(kErrNoRoom);
  };
  arriving_ = !reader_.Finished();
  // A client that finishes sending before its body has all come has gone; one that does so once
  // it has sent its request whole waits for its answer. While what has come may hold the rest of
  // the body, unread as yet, its client is not listened to.
  const auto heed = [&] { listen(arriving_ && !reader_.MayHoldRest()); };
  heed();
  // A stream listens to its client too, until it ends with its handler.
  const Defer heard([&] {
    listening_ = false;
    if (departures_ != nullptr) departures_->Listening(false);
  });
  if (from_door_ && lease->Cut()) {
    // Cut while the door read it: its handler never sees it.
    reply.Overrule(kNoRoomForBody);
    reply.Finish();
    return false;
  }
  if (!arriving_) {
    lease->Settled();
    if (prefetched) request.body = std::move(came);
  } else {
    if (const auto due = pace.due()) lease->Due(*due, grace, begun);
    auto source = [&](std::span<char> buffer) -> Result<size_t> {
      if (given < came.size()) {
        if (lease->Cut()) return refused();
        const size_t count = came.copy(buffer.data(), buffer.size(), given);
        given += count;
        return count;
      }
      if (std::exchange(invite, false)) reply.Continue();
      Result<size_t> read = 0;
      if (!lease->Cut()) {
        reader_.Limit(lease->held() > 0 ? pace.due() : std::nullopt,
                      BoundOf(options_.body_timeout));
        read = reader_.ReadBody(cut_, buffer);
        if (read) pace.Came(*read);
        heed();
        begun = begun || read.value_or(0) > 0;
        if (const auto due = pace.due(); due && arriving_) lease->Due(*due, grace, begun);
      }
      if (lease->Cut()) return refused();
      broken = broken || !read;
      if ((reader_.Finished() || broken) && arriving_.exchange(false)) {
        listen(false);
        lease->Settled();
        if (tls_ == nullptr && reader_.Finished()) reply.LeaveRestToDoor();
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
      const size_t held = std::min(more, metered);
      metered -= held;
      more -= held;
      if (more == 0 || lease->Grow(more, /*wait=*/true, ctx)) return {};
      reply.Overrule(reply.GaveWay().value_or(kNoRoomForBody));
      return Fail(kErrNoRoom);
    };
    request.body = Body(source, head.body_size, meter);
  }
  request.reserve = [&](size_t bytes) { return reply.Reserve(bytes); };
  // Once the body has come, what the socket does not take at once of a reply built whole is the
  // door's to send. A TLS connection is its thread's for good.
  if (tls_ == nullptr && reader_.Finished()) reply.LeaveRestToDoor();

  handler_(request, reply);
  member_.EndStream();

  // A handler that went on although its room was cut is not heard. One asked to give way, for
  // room or for its place or as the server stops, kept both, and its answer is its client's, said
  // in the server's words if it gave up; the connection then closes.
  if (lease->Cut()) reply.Overrule(arriving_ ? kNoRoomForBody : kNoRoomForReply);
  reply.Explain();
  const bool yielding = reply.GaveWay().has_value();
  if (yielding || (!reader_.Finished() &&
                   (broken || invite || head.body_size.value_or(UINT64_MAX) > kMaxSkipped))) {
    reply.CloseAfterwards();
  }
  const bool on = reply.Finish() && !lease->Cut() && !yielding;
  if (std::string rest = reply.TakeUnsent(); !rest.empty()) {
    // The door sends the rest, and the request keeps its room until it has gone.
    leftover_ = {.reply = std::move(rest), .holder = intake_};
    return on;
  }
  if (!on) return false;
  // What the handler built is gone, and what is left of the body is skipped without room.
  intake_->lease.reset();
  reader_.Limit(std::nullopt, BoundOf(options_.body_timeout));
  return skipBody();
}

void Connection::listen(bool listening) {
  if (departures_ == nullptr || std::exchange(listening_, listening) == listening) return;
  departures_->Listening(listening);
}

bool Connection::skipBody() {
  char ignored[4096];
  while (!reader_.Finished()) {
    if (!reader_.ReadBody({}, ignored)) return false;
  }
  return true;
}

Outcome Connection::refuse(const Error& error) {
  int status = 400;
  if (error.Is(wire::kErrHeadTooLarge)) {
    status = 431;
  } else if (error.Is(kErrUnknownCoding)) {
    status = 501;
  } else if (!error.Is(wire::kErrMalformed)) {
    return Outcome::kClose;
  }
  const wire::Head unknown;
  Reply reply(conn_, outlet_, socket_, unknown, member_, options_, nullptr);
  reply.Error(status, fmt::format("{} {}", status, StatusText(status)));
  reply.Finish();
  return hangUp();
}

Outcome Connection::hangUp() {
  // The door ends the connection once the rest of the reply has gone.
  if (!leftover_.reply.empty()) return reader_.Finished() ? Outcome::kClose : Outcome::kLinger;
  if (!conn_.CloseWrite({}) || reader_.Finished()) return Outcome::kClose;
  return Outcome::kLinger;
}

void Connection::finish(Outcome outcome) {
  if (outcome != Outcome::kLinger) return;
  const Context linger = Context().WithTimeout(kLinger);
  char ignored[4096];
  while (socket_.Read(linger, ignored).value_or(0) > 0) continue;
}
}  // namespace tovak::http
