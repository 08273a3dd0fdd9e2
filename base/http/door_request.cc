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

void Door::readHead(const CallerPtr& caller) {
  while (true) {
    const ssize_t count = recv(caller->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (count == 0) return close(*caller);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return close(*caller);
    }
    auto whole = caller->head.Take({scratch_.data(), static_cast<size_t>(count)});
    if (!whole) return lend(caller, std::move(whole).error());
    if (*whole) return begin(caller);
  }
  awaitHead(caller);
}

void Door::awaitHead(const CallerPtr& caller) {
  // A head has until its deadline from its first byte, which the door has just read or was handed
  // with the connection.
  if (caller->head.Begun() && !caller->head_due) {
    (void)caller->member->Enter(Stage::kHead);
    if (const auto limit = BoundOf(options_.head_timeout)) {
      caller->head_due = SystemClock().Monotonic() + *limit;
    }
  }
  std::optional<Duration> left = BoundOf(options_.idle_timeout);
  if (caller->head_due) left = *caller->head_due - SystemClock().Monotonic();
  nextWait(*caller, Caller::Phase::kWaiting);
  if (left) {
    caller->timer.expires_after(std::max(*left, Duration::zero()));
    caller->timer.async_wait(onWait(caller, [this](const CallerPtr& caller) { close(*caller); }));
  }
  caller->watch.async_wait(asio::posix::descriptor_base::wait_read,
                           onWait(caller, [this](const CallerPtr& caller) { readHead(caller); }));
}

bool Door::readsAhead(const wire::Head& head) const {
  return options_.body_in_memory && (head.chunked || head.body_size.value_or(0) > 0);
}

void Door::begin(const CallerPtr& caller) {
  wire::Head& head = caller->head.head();
  if (!readsAhead(head)) return lend(caller, std::nullopt);
  auto request = MakeRequest(head, caller->address, nullptr);
  if (!request) return lend(caller, std::move(request).error());
  const size_t limit = options_.body_in_memory(*request);
  auto intake = std::make_shared<Intake>(budget_, caller->peer, *std::move(request));
  caller->intake = intake;
  caller->body_limit = limit;
  // One too large for its handler is its handler's to refuse, unread.
  if (head.body_size && *head.body_size > limit) return handOver(caller);
  // While its bytes come, or it waits for room, the request is at work, not its client's to hold:
  // only once nothing has come for a while does it wait on its client, until more comes.
  (void)caller->member->Enter(Stage::kBodyFlowing);
  caller->body_paused = false;
  caller->body_flow = wire::Flow(SystemClock().Monotonic(), /*shown=*/false);
  // A body cut for another peer's is refused here.
  watchCut(caller, intake, &Door::refuseForRoom);
  // A body of a known length takes room for all of it before any is read.
  if (head.body_size && !askRoom(caller, *head.body_size)) return;
  startBody(caller);
}

void Door::startBody(const CallerPtr& caller) {
  Intake& intake = *caller->intake;
  const wire::Head& head = caller->head.head();
  intake.reading = true;
  // Room never written to costs nothing: a body that comes slowly costs what has come.
  intake.body.reserve(intake.room);
  if (!head.http10 && text::EqualFold(intake.request.headers.Get("Expect"), "100-continue")) {
    // The first bytes the connection sends for this request: its socket has room for them.
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    (void)send(caller->socket.fd(), kContinue.data(), kContinue.size(),
               MSG_DONTWAIT | MSG_NOSIGNAL);
  }
  const std::optional<Duration> grace = BoundOf(options_.body_timeout);
  intake.pace.emplace(grace, options_.body_rate);
  if (const auto due = intake.pace->due()) intake.lease->Due(*due, grace, /*begun=*/false);
  nextWait(*caller, Caller::Phase::kBody);
  caller->body_flow.Moved(SystemClock().Monotonic());
  readBody(caller);
}

bool Door::askRoom(const CallerPtr& caller, size_t bytes) {
  const std::shared_ptr<Intake>& intake = caller->intake;
  // Only one that waits in line hears of its grant, which comes to the door's thread once this
  // has returned: to the wait for room that begins below, and to no later one.
  const uint64_t wait = caller->wait + 1;
  const auto granted = [this, weak = std::weak_ptr<Caller>(caller), wait] {
    asio::post(io_, [this, weak, wait] {
      const CallerPtr caller = weak.lock();
      if (caller && stillWaiting(*caller, wait)) roomCame(caller);
    });
  };
  switch (intake->lease->Ask(bytes, granted)) {
    case Budget::Lease::Asked::kGranted:
      intake->room += bytes;
      return true;
    case Budget::Lease::Asked::kNever:
      // Nothing that frees could make room for it: waiting would only hold its connection.
      refuseBody(caller, no_room_);
      return false;
    case Budget::Lease::Asked::kInLine:
      break;
  }
  nextWait(*caller, Caller::Phase::kRoom);
  caller->asked = bytes;
  caller->timer.expires_after(options_.memory_wait);
  caller->timer.async_wait(onWait(caller, [this](const CallerPtr& caller) {
    if (caller->intake->lease->Withdraw()) return roomCame(caller);
    refuseForRoom(caller);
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

void Door::roomCame(const CallerPtr& caller) {
  Intake& intake = *caller->intake;
  (void)intake.lease->Withdraw();
  caller->timer.cancel();
  intake.room += caller->asked;
  if (!intake.reading) return startBody(caller);
  nextWait(*caller, Caller::Phase::kBody);
  caller->body_flow.Moved(SystemClock().Monotonic());
  readBody(caller);
}

void Door::readBody(const CallerPtr& caller) {
  Intake& intake = *caller->intake;
  while (true) {
    // Cut for another's, it holds no more room to read into.
    if (intake.lease->Cut()) return refuseBody(caller, no_room_);
    switch (takeBody(caller)) {
      case Taken::kSome:
        break;
      case Taken::kWaitsForRoom:
        return;
      case Taken::kHandlersToRead:
        return handOver(caller);
      case Taken::kBroken:
        return refuseBody(caller, bad_body_);
    }
    if (caller->head.BodyDone()) break;
    const ssize_t count = recv(caller->socket.fd(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (count == 0) {
      if (!caller->head.TakeEof()) return refuseBody(caller, bad_body_);
      break;
    }
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return awaitBody(caller);
      return close(*caller);
    }
    caller->body_flow.Moved(SystemClock().Monotonic());
    (void)caller->head.Take({scratch_.data(), static_cast<size_t>(count)});
  }
  intake.lease->Settled();
  handOver(caller);
}

Door::Taken Door::takeBody(const CallerPtr& caller) {
  Intake& intake = *caller->intake;
  std::string& body = intake.body;
  while (!caller->head.BodyDone() && caller->head.held() > 0) {
    if (body.size() == intake.room) {
      if (body.size() >= caller->body_limit) return Taken::kHandlersToRead;
      if (!askRoom(caller, kReadSize)) return Taken::kWaitsForRoom;
    }
    // What has come, at most: room that the string is not given costs nothing.
    const size_t before = body.size();
    const size_t room = std::min(intake.room - before, caller->head.held());
    Result<size_t> taken = 0;
    // The string may be given more than it asks for: what it holds is counted from its start.
    body.resize_and_overwrite(before + room, [&](char* data, size_t) {
      taken = caller->head.TakeBody({data + before, room});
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

void Door::awaitBody(const CallerPtr& caller) {
  nextWait(*caller, Caller::Phase::kBody);
  timeBody(caller);
  caller->watch.async_wait(asio::posix::descriptor_base::wait_read,
                           onWait(caller, [this](const CallerPtr& caller) {
                             caller->body_flow.Resumed(SystemClock().Monotonic());
                             if (std::exchange(caller->body_paused, false)) {
                               (void)caller->member->Enter(Stage::kBodyFlowing);
                             }
                             readBody(caller);
                           }));
}

void Door::timeBody(const CallerPtr& caller) {
  Intake& intake = *caller->intake;
  const Instant now = SystemClock().Monotonic();
  if (!caller->body_paused && !caller->body_flow.Flowing(now)) {
    caller->body_paused = true;
    (void)caller->member->Enter(Stage::kBodyPaused);
  }
  std::optional<Instant> due;
  if (const auto patience = BoundOf(options_.body_timeout)) {
    due = caller->body_flow.moved() + *patience;
  }
  if (const auto paced = intake.pace->due(); paced && intake.lease->held() > 0) {
    due = std::min(*paced, due.value_or(*paced));
  }
  // The first of its end and, while it is in flow, the moment it stops.
  const bool ends = due && (caller->body_paused || *due <= caller->body_flow.Stops());
  if (!ends && caller->body_paused) return;
  const Instant wake = ends ? *due : caller->body_flow.Stops();
  caller->timer.expires_after(std::max(wake - now, Duration::zero()));
  caller->timer.async_wait(onWait(caller, [this, ends](const CallerPtr& caller) {
    if (ends) return refuseBody(caller, bad_body_);
    timeBody(caller);
  }));
}

void Door::refuseBody(const CallerPtr& caller, const std::string& answer) {
  caller->cut_watch.reset();
  (void)caller->intake->lease->Withdraw();
  caller->intake.reset();
  caller->timer.cancel();
  caller->watch.cancel();
  refuse(caller->socket, answer);
  // Answered, it waits only for its client to leave.
  (void)caller->member->Enter(Stage::kWindingUp);
  linger(caller);
}

void Door::refuseForRoom(const CallerPtr& caller) { refuseBody(caller, no_room_); }

void Door::handOver(const CallerPtr& caller) {
  caller->cut_watch.reset();
  (void)caller->intake->lease->Withdraw();
  lend(caller, std::nullopt, std::move(caller->intake));
}

}  // namespace tovak::http
