#include <boost/asio/post.hpp>
#include <sys/socket.h>

#include "base/http/door.h"
#include "base/text/text.h"

namespace tovak::http {

namespace asio = boost::asio;

namespace {

// How often a body that waits for room looks again for what has fallen behind meanwhile.
constexpr Duration kLookForRoom = 250ms;

}  // namespace

void Door::readHead(const ConnPtr& conn) {
  while (true) {
    const ssize_t count = recv(conn->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (count == 0) return close(*conn);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return close(*conn);
    }
    auto whole = conn->head.Take({scratch_.data(), static_cast<size_t>(count)});
    if (!whole) return lend(conn, std::move(whole).error());
    if (*whole) return begin(conn);
  }
  awaitHead(conn);
}

void Door::awaitHead(const ConnPtr& conn) {
  // A head has until its deadline from its first byte, which the door has just read or was handed
  // with the connection.
  if (conn->head.Begun() && !conn->head_due) {
    if (const auto limit = BoundOf(options_.head_timeout)) {
      conn->head_due = SystemClock().Monotonic() + *limit;
    }
  }
  std::optional<Duration> left = BoundOf(options_.idle_timeout);
  if (conn->head_due) left = *conn->head_due - SystemClock().Monotonic();
  nextWait(*conn, Conn::Phase::kWaiting);
  if (left) {
    conn->timer.expires_after(std::max(*left, Duration::zero()));
    conn->timer.async_wait(onWait(conn, [this](const ConnPtr& conn) { close(*conn); }));
  }
  conn->watch.async_wait(asio::posix::descriptor_base::wait_read,
                         onWait(conn, [this](const ConnPtr& conn) { readHead(conn); }));
}

bool Door::readsAhead(const wire::Head& head) const {
  return options_.body_in_memory && (head.chunked || head.body_size.value_or(0) > 0);
}

void Door::begin(const ConnPtr& conn) {
  wire::Head& head = conn->head.head();
  if (!readsAhead(head)) return lend(conn, std::nullopt);
  auto request = MakeRequest(head, conn->address, nullptr);
  if (!request) return lend(conn, std::move(request).error());
  const size_t limit = options_.body_in_memory(*request);
  auto intake = std::make_shared<Intake>(budget_, conn->peer, *std::move(request));
  conn->intake = intake;
  conn->body_limit = limit;
  // One too large for its handler is its handler's to refuse, unread.
  if (head.body_size && *head.body_size > limit) return handOver(conn);
  // While its bytes come, or it waits for room, the request is at work, not its client's to hold:
  // only a read that finds nothing makes it wait on its client, until more comes.
  (void)conn->member->Work();
  // A body cut for another peer's is refused here.
  watchCut(conn, intake, &Door::refuseForRoom);
  // A body of a known length takes room for all of it before any is read.
  if (head.body_size && !askRoom(conn, *head.body_size)) return;
  startBody(conn);
}

void Door::startBody(const ConnPtr& conn) {
  Intake& intake = *conn->intake;
  const wire::Head& head = conn->head.head();
  intake.reading = true;
  // Room never written to costs nothing: a body that comes slowly costs what has come.
  intake.body.reserve(intake.room);
  if (!head.http10 && text::EqualFold(intake.request.headers.Get("Expect"), "100-continue")) {
    // The first bytes the connection sends for this request: its socket has room for them.
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    (void)send(conn->socket.fd(), kContinue.data(), kContinue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  const std::optional<Duration> grace = BoundOf(options_.body_timeout);
  intake.pace.emplace(grace, options_.body_rate);
  if (const auto due = intake.pace->due()) intake.lease->Due(*due, grace, /*begun=*/false);
  nextWait(*conn, Conn::Phase::kBody);
  conn->body_since = SystemClock().Monotonic();
  readBody(conn);
}

bool Door::askRoom(const ConnPtr& conn, size_t bytes) {
  const std::shared_ptr<Intake>& intake = conn->intake;
  // Asking begins the wait for room, which ends at once when they are free.
  const Conn::Phase was = conn->phase;
  const uint64_t wait = nextWait(*conn, Conn::Phase::kRoom);
  const auto granted = [this, weak = std::weak_ptr<Conn>(conn), wait] {
    asio::post(io_, [this, weak, wait] {
      const ConnPtr conn = weak.lock();
      if (conn && stillWaiting(*conn, wait)) roomCame(conn);
    });
  };
  switch (intake->lease->Ask(bytes, granted)) {
    case Budget::Lease::Asked::kGranted:
      conn->phase = was;
      intake->room += bytes;
      return true;
    case Budget::Lease::Asked::kNever:
      // Nothing that frees could make room for it: waiting would only hold its connection.
      refuseBody(conn, no_room_);
      return false;
    case Budget::Lease::Asked::kInLine:
      break;
  }
  conn->asked = bytes;
  conn->timer.expires_after(options_.memory_wait);
  conn->timer.async_wait(onWait(conn, [this](const ConnPtr& conn) {
    if (conn->intake->lease->Withdraw()) return roomCame(conn);
    refuseForRoom(conn);
  }));
  lookForRoom();
  return false;
}

void Door::lookForRoom() {
  if (std::exchange(looking_, true)) return;
  looking_for_room_.expires_after(kLookForRoom);
  looking_for_room_.async_wait([this](const auto& error) {
    looking_ = false;
    if (error) return;
    budget_.Look();
    if (budget_.Asking()) lookForRoom();
  });
}

void Door::roomCame(const ConnPtr& conn) {
  Intake& intake = *conn->intake;
  (void)intake.lease->Withdraw();
  conn->timer.cancel();
  intake.room += conn->asked;
  if (!intake.reading) return startBody(conn);
  nextWait(*conn, Conn::Phase::kBody);
  conn->body_since = SystemClock().Monotonic();
  readBody(conn);
}

void Door::readBody(const ConnPtr& conn) {
  Intake& intake = *conn->intake;
  while (true) {
    // Cut for another's, it holds no more room to read into.
    if (intake.lease->Cut()) return refuseBody(conn, no_room_);
    switch (takeBody(conn)) {
      case Taken::kSome:
        break;
      case Taken::kWaitsForRoom:
        return;
      case Taken::kHandlersToRead:
        return handOver(conn);
      case Taken::kBroken:
        return refuseBody(conn, bad_body_);
    }
    if (conn->head.BodyDone()) break;
    const ssize_t count = recv(conn->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (count == 0) {
      if (!conn->head.TakeEof()) return refuseBody(conn, bad_body_);
      break;
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return awaitBody(conn);
      return close(*conn);
    }
    conn->body_since = SystemClock().Monotonic();
    (void)conn->head.Take({scratch_.data(), static_cast<size_t>(count)});
  }
  intake.lease->Settled();
  handOver(conn);
}

Door::Taken Door::takeBody(const ConnPtr& conn) {
  Intake& intake = *conn->intake;
  std::string& body = intake.body;
  while (!conn->head.BodyDone() && conn->head.held() > 0) {
    if (body.size() == intake.room) {
      if (body.size() >= conn->body_limit) return Taken::kHandlersToRead;
      if (!askRoom(conn, kReadSize)) return Taken::kWaitsForRoom;
    }
    // What has come, at most: room that the string is not given costs nothing.
    const size_t before = body.size();
    const size_t room = std::min(intake.room - before, conn->head.held());
    Result<size_t> taken = 0;
    // The string may be given more than it asks for: what it holds is counted from its start.
    body.resize_and_overwrite(before + room, [&](char* data, size_t) {
      taken = conn->head.TakeBody({data + before, room});
      return before + taken.value_or(0);
    });
    if (!taken) return Taken::kBroken;
    if (*taken == 0) break;
    intake.begun = true;
    intake.pace->Came(*taken);
    if (const auto due = intake.pace->due()) {
      intake.lease->Due(*due, BoundOf(options_.body_timeout), /*begun=*/true);
    }
  }
  return Taken::kSome;
}

void Door::awaitBody(const ConnPtr& conn) {
  Intake& intake = *conn->intake;
  (void)conn->member->Wait();
  nextWait(*conn, Conn::Phase::kBody);
  std::optional<Instant> due;
  if (const auto patience = BoundOf(options_.body_timeout)) due = conn->body_since + *patience;
  if (const auto paced = intake.pace->due(); paced && intake.lease->held() > 0) {
    due = std::min(*paced, due.value_or(*paced));
  }
  if (due) {
    conn->timer.expires_after(std::max(*due - SystemClock().Monotonic(), Duration::zero()));
    conn->timer.async_wait(
        onWait(conn, [this](const ConnPtr& conn) { refuseBody(conn, bad_body_); }));
  }
  conn->watch.async_wait(asio::posix::descriptor_base::wait_read,
                         onWait(conn, [this](const ConnPtr& conn) {
                           (void)conn->member->Work();
                           readBody(conn);
                         }));
}

void Door::refuseBody(const ConnPtr& conn, const std::string& answer) {
  conn->cut_watch.reset();
  (void)conn->intake->lease->Withdraw();
  conn->intake.reset();
  conn->timer.cancel();
  conn->watch.cancel();
  refuse(conn->socket, answer);
  // Answered, it waits only for its client to leave.
  (void)conn->member->Wait();
  linger(conn);
}

void Door::refuseForRoom(const ConnPtr& conn) { refuseBody(conn, no_room_); }

void Door::handOver(const ConnPtr& conn) {
  conn->cut_watch.reset();
  (void)conn->intake->lease->Withdraw();
  lend(conn, std::nullopt, std::move(conn->intake));
}

}  // namespace tovak::http
