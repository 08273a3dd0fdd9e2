#include "backend/pkg/tunnel/roster.h"

#include <sys/socket.h>

#include "base/net/address.h"
#include "base/net/socket.h"
#include "core/pkg/cmd/util/conn.h"

namespace tovak::tunnel {
namespace {

// Every write marks its connection as waiting for the moment that it lasts, even one that the
// client takes at once; only a write that has waited longer than this makes the connection one to
// close for a newcomer.
constexpr Duration kLeastWrite = 1s;

}  // namespace

std::unique_ptr<Roster::Member> Roster::Admit(int socket, std::string user) {
  const Instant now = clock_.Monotonic();
  const std::lock_guard lock(mutex_);
  if (members_.size() >= limit_) {
    Member* victim = makingRoom(user, now);
    if (!victim) return nullptr;
    victim->evicted_ = true;
    members_.erase(victim->place_);
    shares_.Gave(victim->user_);
    shares_.Remove(victim->user_);
    if (victim->socket_ >= 0) shutdown(victim->socket_, SHUT_RDWR);
  }
  std::unique_ptr<Member> member(new Member(*this, socket, std::move(user), now));
  member->waiting_ = now;
  member->place_ = members_.insert(members_.end(), member.get());
  shares_.Add(member->user_);
  return member;
}

Roster::Member* Roster::makingRoom(const std::string& user, Instant now) const {
  const auto other = shares_.Giving(user);
  // Of the user that must give way, the one that has waited longest; or else, for a user that holds
  // fewer, the oldest.
  const std::string& giving = other ? other->peer : user;
  Member* longest = nullptr;
  Member* oldest = nullptr;
  for (Member* member : members_) {
    if (member->user_ != giving) continue;
    if (!oldest) oldest = member;
    if (member->waits(now) && (!longest || *member->waiting_ < *longest->waiting_)) {
      longest = member;
    }
  }
  if (longest || !other) return longest;
  return oldest;
}

bool Roster::Member::waits(Instant now) const {
  return waiting_ && (!writing_ || now - *waiting_ > kLeastWrite);
}

void Roster::leave(Member& member) {
  const std::lock_guard lock(mutex_);
  if (member.evicted_) return;
  members_.erase(member.place_);
  shares_.Remove(member.user_);
}

void Roster::Member::Wait(std::optional<Instant> since, bool writing) {
  const Instant at = since.value_or(roster_.clock_.Monotonic());
  const std::lock_guard lock(roster_.mutex_);
  waiting_ = at;
  writing_ = writing;
}

void Roster::Member::Work() {
  const std::lock_guard lock(roster_.mutex_);
  waiting_.reset();
}

Result<size_t> WatchedConn::Read(const Context& ctx, std::span<char> buffer) {
  // Later reads wait for what the client has to say, which it may never have.
  if (answered_) return inner_.Read(ctx, buffer);
  member_.Wait(member_.admitted());
  auto read = inner_.Read(ctx, buffer);
  member_.Work();
  return read;
}

Result<void> WatchedConn::Write(const Context& ctx, std::string_view data) {
  answered_ = true;
  member_.Wait(std::nullopt, /*writing=*/true);
  auto written = inner_.Write(ctx, data);
  member_.Work();
  return written;
}

std::string UserOf(net::Conn& conn) {
  const auto* custom = dynamic_cast<util::CustomAddrConn*>(&conn);
  if (!custom) return {};
  return net::PeerOf(custom->RemoteAddr());
}

int SocketOf(net::Conn& conn) {
  if (const auto* socket = dynamic_cast<net::Socket*>(&conn)) return socket->fd();
  if (const auto* custom = dynamic_cast<util::CustomAddrConn*>(&conn))
    return custom->fd().value_or(-1);
  return -1;
}

}  // namespace tovak::tunnel
