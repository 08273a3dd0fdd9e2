#include "base/http/reply.h"

#include <sys/socket.h>

#include "base/text/text.h"
#include "base/time/time.h"

namespace tovak::http {
namespace {

// What of a reply the door may be left to send without its counting against the budget: about what
// a thread that sent it would cost.
constexpr size_t kUncounted = 16 << 10;
// A reply up to this size is held back to leave in one piece.
constexpr size_t kHoldBack = 32 << 10;
// A reply handed over at once from this size on, before any of it was sent, was built in memory,
// and counts.
constexpr size_t kBuiltWhole = 256 << 10;

const std::string& currentDate() {
  thread_local int64_t second = -1;
  thread_local std::string date;
  if (const Time now = SystemClock().Now(); now.unix_seconds() != second) {
    second = now.unix_seconds();
    date = Zone::Utc().Format("%a, %d %b %Y %H:%M:%S GMT", now);
  }
  return date;
}

}  // namespace

Reply::Reply(net::Conn& conn, wire::Outlet& outlet, const net::Socket& socket,
             const wire::Head& request, Roster::Member& member, const ServerOptions& options,
             Budget::Lease* lease, const CancelContext* ctx, const Context* server,
             Departures::Watch* departures)
    : conn_(conn),
      outlet_(outlet),
      socket_(socket),
      request_(request),
      member_(member),
      options_(options),
      lease_(lease),
      ctx_(ctx),
      server_(server),
      departures_(departures),
      keep_alive_(request.keep_alive) {}

void Reply::Continue() {
  if (!started_ && !conn_.Write({}, "HTTP/1.1 100 Continue\r\n\r\n")) Abort();
}

bool Reply::BeginStream() {
  streamed_ = true;
  if (member_.Stream()) {
    if (departures_ != nullptr) departures_->Listening(true);
    return true;
  }
  keep_alive_ = false;
  if (ctx_ != nullptr) ctx_->Cancel();
  return false;
}

void Reply::Abort() {
  broken_ = true;
  unsent_.clear();
  socket_.Shutdown();
}

void Reply::CloseAfterwards() { keep_alive_ = false; }

void Reply::Overrule(std::string_view reason) {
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

bool Reply::Reserve(size_t bytes) { return hold(reply_held_ + bytes, /*wait=*/true); }

std::optional<std::string_view> Reply::GaveWay() const {
  if (server_ != nullptr && server_->Done()) return kStopping;
  if (member_.Evicted()) return kPlaceNeeded;
  if (lease_ != nullptr && lease_->Yielding()) return kRoomNeeded;
  return std::nullopt;
}

void Reply::Explain() {
  if (started_ || broken_) return;
  if (answered() && status() < 400) return;
  if (const auto why = GaveWay()) return Overrule(*why);
  if (answered() || ctx_ == nullptr || !ctx_->Done()) return;
  if (departures_ != nullptr && departures_->Gone()) return Abort();
  Overrule(kRequestEnded);
}

bool Reply::Finish() {
  if (!started_ && !headers().Has("Content-Length")) {
    headers().Set("Content-Length", std::to_string(held_.size()));
  }
  return send({}, /*last=*/true) && keep_alive_ && owed_.value_or(0) == 0;
}

bool Reply::write(std::string_view data) {
  if (held_.size() + data.size() > kHoldBack) return send(data, /*last=*/false);
  held_ += data;
  return !broken_;
}

bool Reply::flush() { return send({}, /*last=*/false); }

bool Reply::hold(size_t bytes, bool wait) {
  if (bytes <= reply_held_) return true;
  if (lease_ != nullptr &&
      !lease_->Grow(bytes - reply_held_, wait, ctx_ != nullptr ? Context(*ctx_) : Context())) {
    Overrule(GaveWay().value_or(kNoRoomForReply));
    return false;
  }
  reply_held_ = bytes;
  return true;
}

bool Reply::send(std::string_view data, bool last) {
  if (broken_) return false;
  if (!started_ && data.size() >= kBuiltWhole && !hold(data.size(), /*wait=*/false)) {
    return false;
  }
  std::string out;
  const bool first = !std::exchange(started_, true);
  if (first) appendHead(out);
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
  // Its client may ask again as soon as these bytes have come, on a new connection too.
  if (last) member_.Answering();
  if (door_finishes_ && !streamed_ && (last || (first && data.size() > kHoldBack))) {
    for (const std::string_view piece : {std::string_view(out), data, std::string_view(after)}) {
      sendOrKeep(piece);
    }
    return !broken_;
  }
  // What was kept goes first, now that more follows it.
  if (!unsent_.empty()) out.insert(0, std::exchange(unsent_, {}));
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

void Reply::sendOrKeep(std::string_view data) {
  while (unsent_.empty() && !data.empty() && !broken_) {
    const ssize_t count =
        ::send(socket_.fd(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count >= 0) {
      data.remove_prefix(count);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else if (errno != EINTR) {
      Abort();
    }
  }
  if (broken_ || data.empty()) return;
  const size_t kept = unsent_.size() + data.size();
  if (lease_ == nullptr || kept <= reply_held_ + kUncounted) {
    unsent_ += data;
    return;
  }
  if (lease_->Grow(kept - reply_held_, /*wait=*/false)) {
    reply_held_ = kept;
    unsent_ += data;
    return;
  }
  // No room to keep it: it is sent from here, as a stream's pieces are.
  const bool paced = keepPace();
  const Defer settled([&] { settle(paced); });
  for (const std::string_view piece : {std::string_view(unsent_), data}) {
    if (!piece.empty() && !conn_.Write({}, piece)) return Abort();
  }
  unsent_.clear();
}

bool Reply::keepPace() {
  if (lease_ == nullptr || lease_->held() == 0) return false;
  // A client that took all that was sent before is behind in nothing: a handler that paused
  // between pieces (a stream of events, say) begins the pace anew.
  if (!pace_ || outlet_.AllTaken()) {
    pace_.emplace(BoundOf(options_.write_timeout), options_.reply_rate,
                  [this](Instant due) { lease_->Leaving(due, BoundOf(options_.write_timeout)); });
  } else if (const auto due = pace_->due()) {
    lease_->Leaving(*due, BoundOf(options_.write_timeout));
  }
  outlet_.Keep(&*pace_);
  return true;
}

void Reply::settle(bool paced) {
  outlet_.Keep(nullptr);
  if (paced) lease_->Settled();
}

void Reply::appendHead(std::string& out) {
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

void Reply::chooseFraming() {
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

std::string_view Reply::owed(std::string_view data) {
  if (!owed_) return data;
  data = data.substr(0, *owed_);
  *owed_ -= data.size();
  return data;
}

void Reply::appendBody(std::string& out, std::string_view data) {
  if (chunked_) return wire::AppendChunk(out, data);
  out += owed(data);
}
}  // namespace tovak::http
