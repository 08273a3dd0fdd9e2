#include <boost/asio/post.hpp>
#include <poll.h>
#include <sys/socket.h>

#include "base/http/door.h"

namespace tovak::http {

namespace asio = boost::asio;

namespace {

// How long a thread that has answered a request waits for the next one on the same connection
// before it hands the connection back to the door. A client that asks one thing after another
// sends its next within this moment. One that is slower to ask, as each of many busy connections
// is, costs less at the door, which reads all of them from one thread, than a thread that sleeps
// on each and is woken for it.
constexpr Duration kNextRequest = 100us;

}  // namespace

void Door::lend(const CallerPtr& caller, std::optional<Error> failure,
                std::shared_ptr<Intake> intake) {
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
        Outcome outcome = Outcome::kClose;
        wire::HeadParse next;
        Leftover leftover;
        // Handed back whatever happens, and let go of here: the door's thread alone ends it.
        const Defer back([&] {
          asio::post(io_, [this, caller = std::move(caller), outcome, next = std::move(next),
                           leftover = std::move(leftover)]() mutable {
            handedBack(caller, outcome, std::move(next), std::move(leftover));
          });
        });
        outcome = serve(*caller, std::move(parse), next, leftover, std::move(intake));
      });
  if (!taken) close(*caller);
}

Outcome Door::serve(Caller& caller, Result<wire::HeadParse> parse, wire::HeadParse& next,
                    Leftover& leftover, std::shared_ptr<Intake> intake) {
  net::Socket& socket = caller.socket;
  Roster::Member& member = *caller.member;
  const CancelContext present = ctx_.WithCancel();
  if (!caller.departures) caller.departures.emplace(departures_, socket);
  const auto watch = caller.departures->Serving(present);
  member.Arm(present);
  const Defer disarm([&] { member.Arm(std::nullopt); });
  wire::Outlet outlet(socket, BoundOf(options_.write_timeout));
  // The connection waits on its client while a read finds nothing to take or a write no room.
  bool waiting = false;
  outlet.OnWaiting([&](bool begins) {
    if (begins) {
      waiting = member.Wait();
    } else if (std::exchange(waiting, false)) {
      member.Work();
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
      if (!on) return outcome;
      const auto came = nextComes(socket, more);
      if (!came) return Outcome::kClose;
      if (!*came) return outcome;
    }
    auto whole = next.Take(more);
    if (whole && (!*whole || !on)) return outcome;
    // A body that the door would read is read there, so that no thread waits for it.
    if (whole && readsAhead(next.head())) return outcome;
    parse = whole ? Result<wire::HeadParse>(std::move(next)) : Fail(std::move(whole).error());
    next = {};
  }
}

std::optional<bool> Door::nextComes(const net::Socket& socket, std::string& more) {
  pollfd watched{.fd = socket.fd(), .events = POLLIN};
  const timespec moment{.tv_sec = 0, .tv_nsec = kNextRequest / 1ns};
  if (ppoll(&watched, 1, &moment, nullptr) != 1) return false;
  ssize_t count = 0;
  // Read straight into the string, which is not cleared for it first.
  more.resize_and_overwrite(kReadSize, [&](char* data, size_t size) {
    count = recv(socket.fd(), data, size, MSG_DONTWAIT);
    return static_cast<size_t>(std::max<ssize_t>(count, 0));
  });
  if (count > 0) return true;
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  return std::nullopt;
}

void Door::handedBack(const CallerPtr& caller, Outcome outcome, wire::HeadParse next,
                      Leftover leftover) {
  if (caller->phase == Caller::Phase::kClosed) return;
  const bool tail = !leftover.reply.empty();
  if (stopping_ || (outcome == Outcome::kClose && !tail) || !caller->member->Idle(caller.get())) {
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
