#include "backend/pkg/tunnel/roster.h"

#include <sys/socket.h>

#include "base/net/socket.h"
#include "core/pkg/cmd/util/conn.h"

namespace tovak::tunnel {
namespace {

// Every write marks its connection as waiting for the moment that it lasts, even one that the
// client takes at once; only a write that has waited longer than this makes the connection one to
// close for a newcomer.
constexpr Duration kLeastWrite = 1s;

}  // namespace

std::unique_ptr<Roster::Member> Roster::Admit(int socket) {
  const Instant now = clock_.Monotonic();
  const std::lock_guard lock(mutex_);
  if (members_.size() >= limit_) {
    Member* longest = nullptr;
    for (Member* member : members_) {
      const bool waits =
          member->waiting_ && (!member->writing_ || now - *member->waiting_ > kLeastWrite);
      if (waits && (!longest || *member->waiting_ < *longest->waiting_)) {
        longest = member;
      }
    }
    if (!longest) return nullptr;
    longest->evicted_ = true;
    members_.erase(longest->place_);
    if (longest->socket_ >= 0) shutdown(longest->socket_, SHUT_RDWR);
  }
  std::unique_ptr<Member> member(new Member(*this, socket, now));
  member->waiting_ = now;
  member->place_ = members_.insert(members_.end(), member.get());
  return member;
}

void Roster::leave(Member& member) {
  const std::lock_guard lock(mutex_);
  if (!member.evicted_) members_.erase(member.place_);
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

int SocketOf(net::Conn& conn) {
  if (const auto* socket = dynamic_cast<net::Socket*>(&conn)) return socket->fd();
  if (const auto* custom = dynamic_cast<util::CustomAddrConn*>(&conn))
    return custom->fd().value_or(-1);
  return -1;
}

}  // namespace tovak::tunnel
