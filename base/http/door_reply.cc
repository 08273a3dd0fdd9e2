#include <boost/asio/post.hpp>
#include <sys/socket.h>

#include "base/http/door.h"

namespace tovak::http {

namespace asio = boost::asio;

void Door::sendTail(const CallerPtr& caller, Outcome after, Leftover leftover) {
  // One wait until it has all gone, for room to write and for the client to take what was written.
  nextWait(*caller, Caller::Phase::kReplying);
  Tail& tail = caller->tail.emplace(Tail{.bytes = std::move(leftover.reply),
                                         .holder = std::move(leftover.holder),
                                         .surplus = std::move(leftover.surplus),
                                         .after = after,
                                         .uptake = wire::Uptake(caller->socket.fd())});
  // While its request holds room, the reply keeps the least rate, by what its client takes.
  if (auto& lease = tail.holder->lease; lease && lease->held() > 0) {
    const std::optional<Duration> grace = BoundOf(options_.write_timeout);
    tail.pace.emplace(grace, options_.reply_rate,
                      [lease = &*lease, grace](Instant due) { lease->Leaving(due, grace); });
  }
  // Its room taken for another's, the connection closes.
  watchCut(caller, tail.holder, &Door::closeConn);
  lookAtTail(caller);
  writeTail(caller);
}

void Door::writeTail(const CallerPtr& caller) {
  Tail& tail = *caller->tail;
  while (tail.offset < tail.bytes.size()) {
    const ssize_t count = ::send(caller->socket.fd(), tail.bytes.data() + tail.offset,
                                 tail.bytes.size() - tail.offset, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0) {
      tail.offset += count;
      tail.uptake.Wrote(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // It flows while its client takes what waits, however slowly; it waits on its client, as a
      // body that stops coming does, once its client takes nothing for a while (see lookAtTail).
      if (!std::exchange(tail.awaiting, true)) {
        caller->watch.async_wait(asio::posix::descriptor_base::wait_write,
                                 onWait(caller, [this](const CallerPtr& caller) {
                                   Tail& tail = *caller->tail;
                                   tail.awaiting = false;
                                   if (std::exchange(tail.untaken, false)) {
                                     (void)caller->member->Enter(Stage::kReplyFlowing);
                                   }
                                   writeTail(caller);
                                 }));
        lookAtTail(caller);
      }
      return;
    } else {
      return close(*caller);
    }
  }
  tailSent(caller);
}

void Door::lookAtTail(const CallerPtr& caller) {
  Tail& tail = *caller->tail;
  // One look at what the client took serves its pace, its patience and its flow.
  const uint64_t taken = tail.uptake.Look();
  if (tail.pace) tail.pace->Came(taken);
  const wire::Flow& flow = tail.uptake.flow();
  const Instant now = SystemClock().Monotonic();
  const std::optional<Instant> due = tail.pace ? tail.pace->due() : std::nullopt;
  const std::optional<Duration> patience = BoundOf(options_.write_timeout);
  if ((due && now >= *due) || (patience && now - flow.moved() >= *patience)) {
    return close(*caller);
  }
  std::optional<Duration> wait;
  if (tail.awaiting) {
    if (const bool untaken = !flow.Flowing(now); untaken != tail.untaken) {
      tail.untaken = untaken;
      (void)caller->member->Enter(untaken ? Stage::kReplyUntaken : Stage::kReplyFlowing);
    }
    wait = tail.untaken ? wire::Flow::kLookStopped : wire::Flow::kLook;
  }
  if (patience) {
    wait = std::min(wait.value_or(Duration::max()), *patience / wire::kLooksPerPatience);
  }
  if (due) wait = std::min(wait.value_or(Duration::max()), *due - now);
  if (!wait) return;
  caller->timer.expires_after(*wait);
  caller->timer.async_wait(onWait(caller, [this](const CallerPtr& caller) { lookAtTail(caller); }));
}

void Door::tailSent(const CallerPtr& caller) {
  const Outcome after = caller->tail->after;
  std::string surplus = std::move(caller->tail->surplus);
  caller->cut_watch.reset();
  caller->timer.cancel();
  caller->tail.reset();
  if (stopping_ || after == Outcome::kClose) return close(*caller);
  if (after == Outcome::kLinger) {
    (void)caller->member->Enter(Stage::kWindingUp);
    (void)shutdown(caller->socket.fd(), SHUT_WR);
    return linger(caller);
  }
  nextWait(*caller, Caller::Phase::kWaiting);
  caller->head = {};
  auto whole = caller->head.Take(surplus);
  // Answered: it waits for its next request, or the rest of the head that came with the reply.
  (void)caller->member->Enter(caller->head.Begun() ? Stage::kHead : Stage::kIdle);
  if (!whole) return lend(caller, std::move(whole).error());
  if (*whole) return begin(caller);
  readHead(caller);
}

}  // namespace tovak::http
