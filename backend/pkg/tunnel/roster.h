#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/net/conn.h"
#include "base/net/shares.h"
#include "base/sync/clock.h"

namespace tovak::tunnel {

// The bridged connections being served, and who gives way when there are too many of them. They are
// shared fairly among remote users, each the requester that the edge names (net::PeerOf of its
// address), since all of them reach the API from the tunnel's one address; and first among their
// sites (net::Shares), so that the many networks of one site weigh as one user.
//
// A newcomer whose site, or whose user within its site, holds fewer connections than another takes
// one of the user that holds the most: the one that has waited longest on its client (whose client
// has not finished the handshake or sent its request, or does not take what is written to it), or
// else its oldest, even one that is dialling its target or whose client keeps up. A newcomer whose
// own user holds the most takes only the place of one of its own that waits; when none does, it is
// turned away.
class Roster {
 public:
  Roster(size_t limit, Clock& clock) : limit_(limit), clock_(clock) {}

  // One connection's place. It waits on its client from its admission on.
  class Member {
   public:
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    ~Member() { roster_.leave(*this); }

    // Waiting on the client since `since`, by default now; to take a write, which counts only once
    // it has lasted a moment.
    void Wait(std::optional<Instant> since = std::nullopt, bool writing = false);
    void Work();
    Instant admitted() const { return admitted_; }

   private:
    friend class Roster;
    Member(Roster& roster, int socket, std::string user, Instant now)
        : roster_(roster), socket_(socket), user_(std::move(user)), admitted_(now) {}

    // Waits on its client, counting from `now`.
    bool waits(Instant now) const;

    Roster& roster_;
    const int socket_;  // Shut down to close the connection: its owner closes the descriptor.
    const std::string user_;
    const Instant admitted_;
    std::optional<Instant> waiting_;
    bool writing_ = false;
    bool evicted_ = false;
    std::list<Member*>::iterator place_;
  };

  // Makes room if it must; null when there is none. `socket` lies under the connection and must
  // stay open for as long as the result lives; `user` names who stands behind it.
  std::unique_ptr<Member> Admit(int socket, std::string user = {});

  size_t limit() const { return limit_; }

 private:
  void leave(Member& member);
  Member* makingRoom(const std::string& user, Instant now) const;

  const size_t limit_;
  Clock& clock_;
  std::mutex mutex_;
  std::list<Member*> members_;  // In the order of their admission.
  net::Shares shares_;          // By each user.
};

// The client's side of a connection, which tells its member when it waits on the client: while it
// reads the request, counted from the admission, and then while a write has not been taken.
class WatchedConn final : public net::Conn {
 public:
  WatchedConn(net::Conn& inner, Roster::Member& member) : inner_(inner), member_(member) {}

  Result<size_t> Read(const Context& ctx, std::span<char> buffer) override;
  Result<void> Write(const Context& ctx, std::string_view data) override;
  Result<void> CloseWrite(const Context& ctx) override { return inner_.CloseWrite(ctx); }
  Result<void> WaitReadable(const Context& ctx, std::optional<Duration> timeout) override {
    return inner_.WaitReadable(ctx, timeout);
  }
  bool Buffered() override { return inner_.Buffered(); }

 private:
  net::Conn& inner_;
  Roster::Member& member_;
  std::atomic<bool> answered_ = false;  // Once the first byte has gone back.
};

// The socket under a connection that a publisher handed over; -1 when there is none.
int SocketOf(net::Conn& conn);
// Who stands behind a connection that a publisher handed over: the peer of the address that the
// edge named for its user, or empty when it named none.
std::string UserOf(net::Conn& conn);

}  // namespace tovak::tunnel
