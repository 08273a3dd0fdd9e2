#include <boost/asio/post.hpp>
#include <sys/socket.h>

#include "base/http/door.h"

namespace tovak::http {

namespace asio = boost::asio;

void Door::sendRest(const LinkPtr& link, Outcome after, Leftover leftover) {
  // One wait until it has all gone, for room to write and for the client to take what was written.
  nextWait(*link, Link::Phase::kReplying);
  Rest& rest = link->rest.emplace(Rest{.bytes = std::move(leftover.reply),
                                       .holder = std::move(leftover.holder),
                                       .surplus = std::move(leftover.surplus),
                                       .after = after});
  rest.progress = SystemClock().Monotonic();
  rest.queued = wire::Unacknowledged(link->socket.fd());
  rest.sent = rest.queued.value_or(0);
  // While its request holds room, the reply keeps the least rate, by what its client takes.
  if (auto& lease = rest.holder->lease; lease && lease->held() > 0) {
    const std::optional<Duration> grace = BoundOf(options_.write_timeout);
    rest.pace.emplace(grace, options_.reply_rate,
                      [lease = &*lease, grace](Instant due) { lease->Due(due, grace); });
  }
  // Its room taken for another's, the connection closes.
  watchCut(link, rest.holder, &Door::closeLink);
  lookAtRest(link);
  writeRest(link);
}

void Door::writeRest(const LinkPtr& link) {
  Rest& rest = *link->rest;
  while (rest.offset < rest.bytes.size()) {
    const ssize_t count = ::send(link->socket.fd(), rest.bytes.data() + rest.offset,
                                 rest.bytes.size() - rest.offset, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count > 0) {
      rest.offset += count;
      rest.sent += count;
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!std::exchange(rest.awaiting, true)) {
        link->watch.async_wait(asio::posix::descriptor_base::wait_write,
                               onWait(link, [this](const LinkPtr& link) {
                                 link->rest->awaiting = false;
                                 writeRest(link);
                               }));
      }
      return;
    } else {
      return close(*link);
    }
  }
  restGone(link);
}

void Door::lookAtRest(const LinkPtr& link) {
  Rest& rest = *link->rest;
  const Instant now = SystemClock().Monotonic();
  // What the client took since the last look: what was sent, less what it has yet to take.
  const std::optional<int> left = wire::Unacknowledged(link->socket.fd());
  if (left && rest.sent >= rest.taken + *left) {
    const uint64_t taken = rest.sent - *left;
    if (taken > rest.taken) rest.progress = now;
    if (rest.pace) rest.pace->Came(taken - rest.taken);
    rest.taken = taken;
  }
  const std::optional<Instant> due = rest.pace ? rest.pace->due() : std::nullopt;
  const std::optional<Duration> patience = BoundOf(options_.write_timeout);
  if ((due && now >= *due) || (patience && now - rest.progress >= *patience)) {
    return close(*link);
  }
  if (!patience && !due) return;
  Duration wait = patience ? *patience / wire::kLooksPerPatience : *due - now;
  if (due) wait = std::min(wait, *due - now);
  link->timer.expires_after(wait);
  link->timer.async_wait(onWait(link, [this](const LinkPtr& link) { lookAtRest(link); }));
}

void Door::restGone(const LinkPtr& link) {
  const Outcome after = link->rest->after;
  std::string surplus = std::move(link->rest->surplus);
  link->cut_watch.reset();
  link->timer.cancel();
  link->rest.reset();
  if (stopping_ || after == Outcome::kClose) return close(*link);
  if (after == Outcome::kLinger) {
    (void)shutdown(link->socket.fd(), SHUT_WR);
    return linger(link);
  }
  nextWait(*link, Link::Phase::kWaiting);
  link->head = {};
  auto whole = link->head.Take(surplus);
  if (!whole) return lend(link, std::move(whole).error());
  if (*whole) return begin(link);
  readHead(link);
}

}  // namespace tovak::http
