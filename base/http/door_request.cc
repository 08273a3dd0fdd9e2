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

void Door::readHead(const LinkPtr& link) {
  while (true) {
    const ssize_t count = recv(link->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (count == 0) return close(*link);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return close(*link);
    }
    auto whole = link->head.Take({scratch_.data(), static_cast<size_t>(count)});
    if (!whole) return lend(link, std::move(whole).error());
    if (*whole) return begin(link);
  }
  awaitHead(link);
}

void Door::awaitHead(const LinkPtr& link) {
  // A head has until its deadline from its first byte, which the door has just read or was handed
  // with the connection.
  if (link->head.Begun() && !link->head_due) {
    if (const auto limit = BoundOf(options_.head_timeout)) {
      link->head_due = SystemClock().Monotonic() + *limit;
    }
  }
  std::optional<Duration> left = BoundOf(options_.idle_timeout);
  if (link->head_due) left = *link->head_due - SystemClock().Monotonic();
  nextWait(*link, Link::Phase::kWaiting);
  if (left) {
    link->timer.expires_after(std::max(*left, Duration::zero()));
    link->timer.async_wait(onWait(link, [this](const LinkPtr& link) { close(*link); }));
  }
  link->watch.async_wait(asio::posix::descriptor_base::wait_read,
                         onWait(link, [this](const LinkPtr& link) { readHead(link); }));
}

bool Door::readsAhead(const wire::Head& head) const {
  return options_.body_in_memory && (head.chunked || head.body_size.value_or(0) > 0);
}

void Door::begin(const LinkPtr& link) {
  wire::Head& head = link->head.head();
  if (!readsAhead(head)) return lend(link, std::nullopt);
  auto request = MakeRequest(head, link->address, nullptr);
  if (!request) return lend(link, std::move(request).error());
  const size_t limit = options_.body_in_memory(*request);
  auto intake = std::make_shared<Intake>(budget_, link->peer, *std::move(request));
  link->intake = intake;
  link->body_limit = limit;
  // One too large for its handler is its handler's to refuse, unread.
  if (head.body_size && *head.body_size > limit) return handOver(link);
  // While its bytes come, or it waits for room, the request is at work, not its client's to hold:
  // only a read that finds nothing makes it wait on its client, until more comes.
  (void)link->member->Work();
  // A body cut for another peer's is refused here.
  watchCut(link, intake, &Door::refuseForRoom);
  // A body of a known length takes room for all of it before any is read.
  if (head.body_size && !askRoom(link, *head.body_size)) return;
  startBody(link);
}

void Door::startBody(const LinkPtr& link) {
  Intake& intake = *link->intake;
  const wire::Head& head = link->head.head();
  intake.reading = true;
  // Room never written to costs nothing: a body that comes slowly costs what has come.
  intake.body.reserve(intake.room);
  if (!head.http10 && text::EqualFold(intake.request.headers.Get("Expect"), "100-continue")) {
    // The first bytes the connection sends for this request: its socket has room for them.
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    (void)send(link->socket.fd(), kContinue.data(), kContinue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  const std::optional<Duration> grace = BoundOf(options_.body_timeout);
  intake.pace.emplace(grace, options_.body_rate);
  if (const auto due = intake.pace->due()) intake.lease->Due(*due, grace, /*begun=*/false);
  nextWait(*link, Link::Phase::kBody);
  link->body_since = SystemClock().Monotonic();
  readBody(link);
}

bool Door::askRoom(const LinkPtr& link, size_t bytes) {
  const std::shared_ptr<Intake>& intake = link->intake;
  // Asking begins the wait for room, which ends at once when they are free.
  const Link::Phase was = link->phase;
  const uint64_t wait = nextWait(*link, Link::Phase::kRoom);
  const auto granted = [this, weak = std::weak_ptr<Link>(link), wait] {
    asio::post(io_, [this, weak, wait] {
      const LinkPtr link = weak.lock();
      if (link && stillWaiting(*link, wait)) roomCame(link);
    });
  };
  switch (intake->lease->Ask(bytes, granted)) {
    case Budget::Lease::Asked::kGranted:
      link->phase = was;
      intake->room += bytes;
      return true;
    case Budget::Lease::Asked::kNever:
      // Nothing that frees could make room for it: waiting would only hold its connection.
      refuseBody(link, no_room_);
      return false;
    case Budget::Lease::Asked::kInLine:
      break;
  }
  link->asked = bytes;
  link->timer.expires_after(options_.memory_wait);
  link->timer.async_wait(onWait(link, [this](const LinkPtr& link) {
    if (link->intake->lease->Withdraw()) return roomCame(link);
    refuseForRoom(link);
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

void Door::roomCame(const LinkPtr& link) {
  Intake& intake = *link->intake;
  (void)intake.lease->Withdraw();
  link->timer.cancel();
  intake.room += link->asked;
  if (!intake.reading) return startBody(link);
  nextWait(*link, Link::Phase::kBody);
  link->body_since = SystemClock().Monotonic();
  readBody(link);
}

void Door::readBody(const LinkPtr& link) {
  Intake& intake = *link->intake;
  while (true) {
    // Cut for another's, it holds no more room to read into.
    if (intake.lease->Cut()) return refuseBody(link, no_room_);
    switch (takeBody(link)) {
      case Taken::kSome:
        break;
      case Taken::kWaitsForRoom:
        return;
      case Taken::kHandlersToRead:
        return handOver(link);
      case Taken::kBroken:
        return refuseBody(link, bad_body_);
    }
    if (link->head.BodyDone()) break;
    const ssize_t count = recv(link->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (count == 0) {
      if (!link->head.TakeEof()) return refuseBody(link, bad_body_);
      break;
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return awaitBody(link);
      return close(*link);
    }
    link->body_since = SystemClock().Monotonic();
    (void)link->head.Take({scratch_.data(), static_cast<size_t>(count)});
  }
  intake.lease->Settled();
  handOver(link);
}

Door::Taken Door::takeBody(const LinkPtr& link) {
  Intake& intake = *link->intake;
  std::string& body = intake.body;
  while (!link->head.BodyDone() && link->head.held() > 0) {
    if (body.size() == intake.room) {
      if (body.size() >= link->body_limit) return Taken::kHandlersToRead;
      if (!askRoom(link, kReadSize)) return Taken::kWaitsForRoom;
    }
    // What has come, at most: room that the string is not given costs nothing.
    const size_t before = body.size();
    const size_t room = std::min(intake.room - before, link->head.held());
    Result<size_t> taken = 0;
    // The string may be given more than it asks for: what it holds is counted from its start.
    body.resize_and_overwrite(before + room, [&](char* data, size_t) {
      taken = link->head.TakeBody({data + before, room});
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

void Door::awaitBody(const LinkPtr& link) {
  Intake& intake = *link->intake;
  (void)link->member->Wait();
  nextWait(*link, Link::Phase::kBody);
  std::optional<Instant> due;
  if (const auto patience = BoundOf(options_.body_timeout)) due = link->body_since + *patience;
  if (const auto paced = intake.pace->due(); paced && intake.lease->held() > 0) {
    due = std::min(*paced, due.value_or(*paced));
  }
  if (due) {
    link->timer.expires_after(std::max(*due - SystemClock().Monotonic(), Duration::zero()));
    link->timer.async_wait(
        onWait(link, [this](const LinkPtr& link) { refuseBody(link, bad_body_); }));
  }
  link->watch.async_wait(asio::posix::descriptor_base::wait_read,
                         onWait(link, [this](const LinkPtr& link) {
                           (void)link->member->Work();
                           readBody(link);
                         }));
}

void Door::refuseBody(const LinkPtr& link, const std::string& answer) {
  link->cut_watch.reset();
  (void)link->intake->lease->Withdraw();
  link->intake.reset();
  link->timer.cancel();
  link->watch.cancel();
  refuse(link->socket, answer);
  // Answered, it waits only for its client to leave.
  (void)link->member->Wait();
  linger(link);
}

void Door::refuseForRoom(const LinkPtr& link) { refuseBody(link, no_room_); }

void Door::handOver(const LinkPtr& link) {
  link->cut_watch.reset();
  (void)link->intake->lease->Withdraw();
  lend(link, std::nullopt, std::move(link->intake));
}

}  // namespace tovak::http
