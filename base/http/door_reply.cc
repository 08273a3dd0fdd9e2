#include <boost/asio/post.hpp>
#include <sys/socket.h>

#include "base/http/door.h"

namespace tovak::http {

namespace asio = boost::asio;

void Door::sendTail(const ConnPtr& conn, Outcome after, Leftover leftover) {
  // One wait until it has all gone, for room to write and for the client to take what was written.
  nextWait(*conn, Conn::Phase::kReplying);
  Tail& tail = conn->tail.emplace(Tail{.bytes = std::move(leftover.reply),
                                       .holder = std::move(leftover.holder),
                                       .surplus = std::move(leftover.surplus),
                                       .after = after});
  tail.progress = SystemClock().Monotonic();
  tail.queued = wire::Unacknowledged(conn->socket.fd());
  tail.sent = tail.queued.value_or(0);
  // While its request holds room, the reply keeps the least rate, by what its client takes.
  if (auto& lease = tail.holder->lease; lease && lease->held() > 0) {
    const std::optional<Duration> grace = BoundOf(options_.write_timeout);
    tail.pace.emplace(grace, options_.reply_rate,
                      [lease = &*lease, grace](Instant due) { lease->Due(due, grace); });
  }
  // Its room taken for another's, the connection closes.
  watchCut(conn, tail.holder, &Door::closeConn);
  lookAtTail(conn);
  writeTail(conn);
}

void Door::writeTail(const ConnPtr& conn) {
  Tail& tail = *conn->tail;
  while (tail.offset < tail.bytes.size()) {
    const ssize_t count = ::send(conn->socket.fd(), tail.bytes.data() + tail.offset,
                                 tail.bytes.size() - tail.offset, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0) {
      tail.offset += count;
      tail.sent += count;
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!std::exchange(tail.awaiting, true)) {
        conn->watch.async_wait(asio::posix::descriptor_base::wait_write,
                               onWait(conn, [this](const ConnPtr& conn) {
                                 conn->tail->awaiting = false;
                                 writeTail(conn);
                               }));
      }
      return;
    } else {
      return close(*conn);
    }
  }
  tailSent(conn);
}

void Door::lookAtTail(const ConnPtr& conn) {
  Tail& tail = *conn->tail;
  const Instant now = SystemClock().Monotonic();
  // What the client took since the last look: what was sent, less what it has yet to take.
  const std::optional<int> left = wire::Unacknowledged(conn->socket.fd());
  if (left && tail.sent >= tail.taken + *left) {
    const uint64_t taken = tail.sent - *left;
    if (taken > tail.taken) tail.progress = now;
    if (tail.pace) tail.pace->Came(taken - tail.taken);
    tail.taken = taken;
  }
  const std::optional<Instant> due = tail.pace ? tail.pace->due() : std::nullopt;
  const std::optional<Duration> patience = BoundOf(options_.write_timeout);
  if ((due && now >= *due) || (patience && now - tail.progress >= *patience)) {
    return close(*conn);
  }
  if (!patience && !due) return;
  Duration wait = patience ? *patience / wire::kLooksPerPatience : *due - now;
  if (due) wait = std::min(wait, *due - now);
  conn->timer.expires_after(wait);
  conn->timer.async_wait(onWait(conn, [this](const ConnPtr& conn) { lookAtTail(conn); }));
}

void Door::tailSent(const ConnPtr& conn) {
  const Outcome after = conn->tail->after;
  std::string surplus = std::move(conn->tail->surplus);
  conn->cut_watch.reset();
  conn->timer.cancel();
  conn->tail.reset();
  if (stopping_ || after == Outcome::kClose) return close(*conn);
  if (after == Outcome::kLinger) {
    (void)shutdown(conn->socket.fd(), SHUT_WR);
    return linger(conn);
  }
  nextWait(*conn, Conn::Phase::kWaiting);
  conn->head = {};
  auto whole = conn->head.Take(surplus);
  if (!whole) return lend(conn, std::move(whole).error());
  if (*whole) return begin(conn);
  readHead(conn);
}

}  // namespace tovak::http
