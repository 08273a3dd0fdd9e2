#include <boost/asio/post.hpp>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "base/http/door.h"

namespace tovak::http {

namespace asio = boost::asio;

namespace {

// How long a connection that has been answered stays parked for its next request, about, before
// it goes back to the door. A client that asks one thing after another sends its next within this
// moment, even one of many busy connections. A request that comes while its set's thread is at
// another waits no longer than this either: the door then reads it, and lends it a thread of its
// own. While parked, a connection still counts as at work.
constexpr Duration kParked = 1ms;

}  // namespace

void Door::lend(const CallerPtr& caller, std::optional<Error> failure,
                std::shared_ptr<Intake> intake) {
  // The stop may have come while the door was busy, before it could look: a request whose head or
  // body came meanwhile is not begun, and takes no thread.
  if (ctx_.Done()) return close(*caller);
  nextWait(*caller, Caller::Phase::kLent);
  caller->timer.cancel();
  // Out of the loop's set while lent, so that what its handler reads and writes wakes nobody:
  // only its client's departure is watched, in a set of its own.
  (void)caller->watch.release();
  caller->member->Take();
  Result<wire::HeadParse> parse = std::move(caller->head);
  if (failure) parse = Fail(*std::move(failure));
  caller->head = {};
  caller->head_due.reset();
  const bool taken = pool_.Run(
      [this, caller, parse = std::move(parse), intake = std::move(intake)](const Context&) mutable {
        work(std::move(caller), std::move(parse), std::move(intake));
      });
  if (!taken) close(*caller);
}

void Door::work(CallerPtr caller, Result<wire::HeadParse> parse, std::shared_ptr<Intake> intake) {
  ParkedSet* owned = nullptr;
  // A set that this thread waits for is let go of however the thread leaves it.
  const Defer leave([&] {
    if (owned) letGo(*owned);
  });
  while (true) {
    {
      Outcome outcome = Outcome::kClose;
      wire::HeadParse next;
      Leftover leftover;
      bool parks = false;
      // Handed back whatever happens, or parked, and let go of here: the door's thread alone ends
      // it.
      const Defer back([&] {
        if (parks) {
          owned = park(caller, owned);
        } else {
          backToDoor(std::move(caller), outcome, std::move(next), std::move(leftover));
        }
        caller = nullptr;
      });
      outcome = serve(*caller, std::move(parse), next, leftover, std::move(intake), parks);
    }
    intake = nullptr;
    while (!caller) {
      if (!owned) return;
      ParkedSet& set = *std::exchange(owned, nullptr);
      std::string more;
      CallerPtr ready = awaitParked(set, more);
      if (!ready) return;
      if (more.empty()) {
        backToDoor(std::move(ready), Outcome::kClose, {}, {});
        owned = adopt(set);
        continue;
      }
      // As the thread that served it would have gone on with it.
      wire::HeadParse next;
      auto here = servedHere(more, !ctx_.Done() && !ready->member->Evicted(), next);
      if (!here) {
        backToDoor(std::move(ready), Outcome::kKeep, std::move(next), {});
        owned = adopt(set);
        continue;
      }
      parse = *std::move(here);
      caller = std::move(ready);
    }
  }
}

void Door::backToDoor(CallerPtr caller, Outcome outcome, wire::HeadParse next, Leftover leftover) {
  asio::post(io_, [this, caller = std::move(caller), outcome, next = std::move(next),
                   leftover = std::move(leftover)]() mutable {
    handedBack(caller, outcome, std::move(next), std::move(leftover));
  });
}

Door::ParkedSet* Door::park(const CallerPtr& caller, ParkedSet* owned) {
  if (caller->parked_set == kNoSet) caller->parked_set = next_parked_set_++ % parked_sets_.size();
  ParkedSet& set = parked_sets_[caller->parked_set];
  bool unwatched = false;
  {
    const std::lock_guard lock(set.mutex);
    const Instant now = SystemClock().Monotonic();
    set.parked.insert_or_assign(caller.get(), Parked{.caller = caller, .since = now});
    set.order.emplace_back(caller.get(), now);
    epoll_event interest{.events = EPOLLIN | EPOLLONESHOT, .data = {.ptr = caller.get()}};
    epoll_ctl(set.watch.get(), caller->parked_watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD,
              caller->socket.fd(), &interest);
    caller->parked_watched = true;
    if (!owned && !set.owned) {
      set.owned = true;
      owned = &set;
    }
    unwatched = !set.owned;
  }
  // A thread that waits for the set sends it back once its moment is over; in a set that none
  // waits for, the door does.
  if (unwatched) lookAtParkedSoon();
  return owned;
}

Door::ParkedSet* Door::adopt(ParkedSet& set) {
  const std::lock_guard lock(set.mutex);
  if (set.owned || set.parked.empty()) return nullptr;
  set.owned = true;
  return &set;
}

void Door::letGo(ParkedSet& set) {
  bool left = false;
  {
    const std::lock_guard lock(set.mutex);
    set.owned = false;
    left = !set.parked.empty();
  }
  if (left) lookAtParkedSoon();
}

std::optional<Instant> Door::takeDue(ParkedSet& set, Instant now, bool all,
                                     std::vector<CallerPtr>& back) {
  while (!set.order.empty()) {
    const auto [who, since] = set.order.front();
    const auto found = set.parked.find(who);
    if (found != set.parked.end() && found->second.since == since) {
      if (!all && since + kParked > now) return since + kParked;
      Caller& caller = *found->second.caller;
      epoll_ctl(set.watch.get(), EPOLL_CTL_DEL, caller.socket.fd(), nullptr);
      caller.parked_watched = false;
      back.push_back(std::move(found->second.caller));
      set.parked.erase(found);
    }
    set.order.pop_front();
  }
  return std::nullopt;
}

Door::CallerPtr Door::awaitParked(ParkedSet& set, std::string& more) {
  while (true) {
    const Instant now = SystemClock().Monotonic();
    std::vector<CallerPtr> back;
    std::optional<Instant> due;
    {
      const std::lock_guard lock(set.mutex);
      due = takeDue(set, now, /*all=*/false, back);
      if (!due) set.owned = false;
    }
    for (CallerPtr& caller : back) backToDoor(std::move(caller), Outcome::kKeep, {}, {});
    if (!due) return nullptr;
    // Until a request comes, or the next of them is due to go back, in the milliseconds that the
    // wait counts, rounded up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    epoll_event event;
    if (epoll_wait(set.watch.get(), &event, 1, static_cast<int>(left)) != 1) continue;
    CallerPtr claimed;
    {
      const std::lock_guard lock(set.mutex);
      // One that went back to the door in the meantime is no longer the set's.
      const auto found = set.parked.find(static_cast<Caller*>(event.data.ptr));
      if (found == set.parked.end()) continue;
      claimed = std::move(found->second.caller);
      set.parked.erase(found);
    }
    ssize_t count = 0;
    // Read straight into the string, which is not cleared for it first.
    more.resize_and_overwrite(kReadSize, [&](char* data, size_t size) {
      count = recv(claimed->socket.fd(), data, size, MSG_DONTWAIT);
      return static_cast<size_t>(std::max<ssize_t>(count, 0));
    });
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      park(claimed, &set);
      continue;
    }
    // The request may be long at work, or be a stream that never ends: the set is another's to
    // wait for meanwhile, the next thread's that parks a connection there.
    letGo(set);
    return claimed;
  }
}

void Door::lookAtParkedSoon() {
  // Mostly it does already, on a busy server: seen without a write that every thread would share.
  if (looking_at_parked_.load(std::memory_order_relaxed)) return;
  if (!looking_at_parked_.exchange(true)) asio::post(io_, [this] { lookAtParked(); });
}

void Door::lookAtParked() {
  std::optional<Instant> next;
  // Once none are parked, the door looks no more until one is parked where no thread waits, or
  // left where none does; one parked so after the sets were seen empty, and before the look ended,
  // would be seen by no one, so they are seen once more after.
  for (bool again = false;; again = true) {
    const Instant now = SystemClock().Monotonic();
    std::vector<CallerPtr> back;
    for (ParkedSet& set : parked_sets_) {
      const std::lock_guard lock(set.mutex);
      const auto due = takeDue(set, now, stopping_, back);
      if (due && (!next || *due < *next)) next = due;
    }
    for (const CallerPtr& caller : back) handedBack(caller, Outcome::kKeep, {}, {});
    if (next) {
      // Unless one that was parked meanwhile has asked for a look of its own.
      if (again && looking_at_parked_.exchange(true)) return;
      break;
    }
    if (again) return;
    looking_at_parked_ = false;
  }
  parked_timer_.expires_after(std::max(*next - SystemClock().Monotonic(), Duration::zero()));
  parked_timer_.async_wait([this](const auto& error) {
    if (!error) lookAtParked();
  });
}

Outcome Door::serve(Caller& caller, Result<wire::HeadParse> parse, wire::HeadParse& next,
                    Leftover& leftover, std::shared_ptr<Intake> intake, bool& parks) {
  net::Socket& socket = caller.socket;
  Roster::Member& member = *caller.member;
  const CancelContext present = ctx_.WithCancel();
  if (!caller.departures) caller.departures.emplace(departures_, socket);
  const auto watch = caller.departures->Serving(present);
  member.Arm(present);
  const Defer disarm([&] { member.Arm(std::nullopt); });
  wire::Outlet outlet(socket, BoundOf(options_.write_timeout));
  outlet.ReadsFor(present);
  // The connection waits on its client while a read finds nothing to take or a write no room,
  // and its body or its reply flows again once it can read or write.
  bool waiting = false;
  outlet.OnWaiting([&](bool begins, bool writing) {
    if (begins) {
      waiting = member.Enter(writing ? Stage::kReplyUntaken : Stage::kBodyPaused);
      // Closed to make room while it was at work, it now waits on its client: it gives up at
      // once, as one that waited already when its place was taken does.
      if (!waiting && member.Evicted()) socket.Shutdown();
    } else if (std::exchange(waiting, false)) {
      member.Enter(writing ? Stage::kReplyFlowing : Stage::kBodyFlowing);
    }
  });
  if (options_.tls) {
    const auto limit = BoundOf(options_.head_timeout);
    auto secured = net::TlsConn::Server(limit ? Context(ctx_.WithTimeout(*limit)) : ctx_, outlet,
                                        *options_.tls);
    if (!secured) return Outcome::kClose;
    Connection(socket, outlet, secured->get(), member, handler_, ctx_, present, options_, budget_,
               caller.address, caller.peer, &*caller.departures)
        .Run();
    return Outcome::kClose;
  }
  while (true) {
    Connection connection(socket, outlet, nullptr, member, handler_, ctx_, present, options_,
                          budget_, caller.address, caller.peer, &*caller.departures,
                          std::move(intake));
    const Outcome outcome = connection.Serve(std::move(parse));
    if (Leftover tail = connection.TakeLeftover(); !tail.reply.empty()) {
      tail.surplus = connection.TakeSurplus();
      leftover = std::move(tail);
      return outcome;
    }
    if (outcome != Outcome::kKeep) return outcome;
    // A client that has gone, or a connection that must make room, is not served on here; the
    // door still sees what came.
    const bool on = !present.Done() && !member.Evicted();
    std::string more = connection.TakeSurplus();
    if (more.empty()) {
      parks = on && parking_;
      return outcome;
    }
    auto here = servedHere(more, on, next);
    if (!here) return outcome;
    parse = *std::move(here);
  }
}

std::optional<Result<wire::HeadParse>> Door::servedHere(std::string_view more, bool on,
                                                        wire::HeadParse& next) const {
  auto whole = next.Take(more);
  // A head that is broken is answered here, whatever comes of the connection after.
  if (!whole) return Fail(std::move(whole).error());
  // A body that the door would read is read there, so that no thread waits for it.
  if (!*whole || !on || readsAhead(next.head())) return std::nullopt;
  return std::exchange(next, {});
}

void Door::handedBack(const CallerPtr& caller, Outcome outcome, wire::HeadParse next,
                      Leftover leftover) {
  if (caller->phase == Caller::Phase::kClosed) return;
  const bool tail = !leftover.reply.empty();
  // The door holds it from here, whatever it does: a reply whose tail the door sends is at work.
  const Stage stage = tail                          ? Stage::kReplyFlowing
                      : outcome == Outcome::kLinger ? Stage::kWindingUp
                      : next.Begun()                ? Stage::kHead
                                                    : Stage::kIdle;
  if (stopping_ || ctx_.Done() || (outcome == Outcome::kClose && !tail) ||
      !caller->member->Hold(caller.get(), stage)) {
    return close(*caller);
  }
  boost::system::error_code failed;
  caller->watch.assign(caller->socket.fd(), failed);
  if (failed) return close(*caller);
  if (tail) return sendTail(caller, outcome, std::move(leftover));
  if (outcome == Outcome::kLinger) return linger(caller);
  nextWait(*caller, Caller::Phase::kWaiting);
  caller->head = std::move(next);
  if (caller->head.Whole()) return begin(caller);
  // The handler's thread has just found nothing more to read. The wait looks again at once, for
  // what came since, so the door spares a read that would find nothing.
  awaitHead(caller);
}

}  // namespace tovak::http
