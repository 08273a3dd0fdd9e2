// Who holds the places of one server's bound of connections. Private to this folder.

#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/http/server.h"
#include "base/net/shares.h"
#include "base/net/socket.h"
#include "base/sync/context.h"
#include "base/time/time.h"

namespace tovak::http {

// The connections being served, shared fairly among sites and, within a site, among its peers
// (net::Shares): when the bound is full, a newcomer whose site, or whose peer within its site,
// holds fewer places than another takes a place of the one that holds the most, so that no peer,
// nor a few, nor the many networks of one site, can shut another out. Only the places that a
// newcomer could take count: those of connections that are not event streams. Of the chosen peer's
// connections one that waits on its client goes: one idle before its next request (or with its
// head on the way) first, else one that waits in the midst of a request (a body that pauses, a
// reply not taken), each the one that has waited longest; or else its oldest, even one whose
// request is at work: a body that the door reads is closed at once, and a handler's request is
// cancelled, its connection closing once the handler has answered. A
// newcomer whose own peer holds the most may take only the place of one of its own that waits
// (beside other peers, one that has waited a moment), unless that peer stands for many (a server in
// front of us that shares its own places among its clients): its newcomer takes the place of its
// own that has waited longest, or else its oldest, as whoever holds fewer would.
//
// A connection that waits for its request is held by the door, which closes it at once when it
// must make room; one that a handler serves winds up on the handler's thread, and only so many may
// wind up at once beside the bound. The roster itself never waits: a newcomer for whom no place can
// be made now is refused, unless its place is needed and one may soon come free (kNotYet), and the
// door then keeps it a moment.
//
// Event streams may take only half of the places, so that the rest always turn over, and are shared
// among sites and peers by the same rule: a stream asked by a peer that holds fewer of them closes
// the oldest stream of the one that holds the most. Streams are never closed for an ordinary
// newcomer.
class Roster {
  struct Peer;

 public:
  // `crowds` are the peers that stand for many; they, and the gauges if any, must outlive the
  // roster.
  Roster(size_t limit, const std::vector<std::string>& crowds, DoorGauges* gauges = nullptr);
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // One connection's place, which it leaves when dropped.
  class Member {
   public:
    // `peer` names who it comes from (net::PeerOf), never empty.
    Member(Roster& roster, const net::Socket& socket, std::string peer);
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    ~Member() { roster_.leave(*this); }

    // The door holds it, idle, while it waits for a request or more of one; `holder` is what the
    // door knows it by. False if it was closed to make room while a handler served it.
    bool Idle(void* holder) { return roster_.idle(*this, holder); }
    // The door hands its request to a handler.
    void Take() { roster_.take(*this); }
    // While a handler serves it, the context that a newcomer's need for its place cancels.
    void Arm(std::optional<CancelContext> ctx) { roster_.arm(*this, std::move(ctx)); }
    // From here, in the midst of a request (its body pauses, its reply is not taken), the
    // connection waits on its client, and may be closed to make room; whoever holds it, the door
    // or a handler. False if it was waiting already.
    bool Wait() { return roster_.wait(*this); }
    // Its request is at work again: its bytes come, or the door reads a body it holds. False if
    // the connection was closed to make room.
    bool Work() { return roster_.work(*this); }
    // Its reply is an event stream, until EndStream(). False when streams hold their share and
    // its peer holds the most of them.
    bool Stream() { return roster_.stream(*this); }
    void EndStream() { roster_.endStream(*this); }
    // Whether it was closed to make room. Asked after every request, so it takes no lock.
    bool Evicted() const { return evicted_.load(std::memory_order_acquire); }

   private:
    friend class Roster;
    enum class State { kOutside, kWorking, kWaiting, kStreaming, kEvicted };

    Roster& roster_;
    const net::Socket& socket_;
    const std::string peer_name_;
    Peer* peer_ = nullptr;  // While it holds a place.
    State state_ = State::kOutside;
    void* holder_ = nullptr;              // While the door holds it.
    std::optional<CancelContext> armed_;  // While a handler serves it.
    // Neighbours among its peer's connections, oldest first.
    Member* older_ = nullptr;
    Member* newer_ = nullptr;
    // Neighbours among its peer's connections that wait, in the order they began to.
    Member* earlier_ = nullptr;
    Member* later_ = nullptr;
    Instant waiting_since_{};
    bool idle_ = false;  // It waits for its next request, rather than in the midst of one.
    // Mirrors of its state, read without the lock: once evicted it stays so, and only its own
    // handler's thread makes it a stream.
    std::atomic<bool> evicted_ = false;
    std::atomic<bool> streamed_ = false;  // Perhaps a stream, since its last EndStream().
  };

  enum class Admission {
    kAdmitted,
    kRefused,
    // None now, but one may come in a moment: a connection that could make room is not yet seen
    // to wait, or too many closed before wind up. Only a newcomer whose place is needed
    // (net::Shares::Giver) is told so, so that neither a peer that holds the most, alone or beside
    // others, nor one that would only swap a place with another keeps others waiting at the door.
    kNotYet,
  };
  // Gives the member a place, making room if it must, and never waits. A connection that the door
  // holds and whose place was taken is handed back in `closed`, for the door to close at once.
  Admission Admit(Member& member, void** closed);
  // Called, on whichever thread it happens, when a connection begins to wait or leaves its place,
  // either of which may make room for a newcomer told kNotYet. Set it before the first member.
  void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }

  // How many connections may be served at once: those with a place and those closed to make room
  // that wind up.
  size_t most_served() const { return limit_ + most_winding_up_; }

  // How many connections wait on their client, and how many closed to make room have not yet gone.
  size_t waiting() const;
  size_t winding_up() const;

 private:
  using State = Member::State;

  // A peer's connections, oldest first, and those that wait, longest first: those idle, and those
  // in the midst of a request. It is there for as long as it holds a place.
  struct Peer {
    struct Waits {
      Member* first = nullptr;
      Member* last = nullptr;
    };
    size_t places = 0;
    Member* oldest = nullptr;
    Member* newest = nullptr;
    Waits idle, paused;
  };

  // Whose place a newcomer of `mine` takes at a full bound, of the peer that gives way (none: its
  // own); none when it may take none.
  Member* makingRoom(const Peer& mine, Peer* giving, bool crowd) const;
  static Member* longestWaitingOrOldest(const Peer& peer);
  // Of those that wait, and that the door holds if `held`, the idle one that has waited longest,
  // else the one that has waited longest in the midst of a request: one that has waited `least`.
  static Member* longestWaiting(const Peer& peer, Duration least, bool held);
  // Closes a connection for a newcomer; one that a handler serves winds up on its thread. Its peer
  // stays, even without a place.
  void evict(Member& member);
  // Gives up the member's place and every count it stands in.
  void release(Member& member);
  // Lets the peer go once nothing holds it.
  void forget(const std::string& name, const Peer& peer);

  bool idle(Member& member, void* holder);
  void take(Member& member);
  void arm(Member& member, std::optional<CancelContext> ctx);
  bool wait(Member& member);
  bool work(Member& member);
  bool stream(Member& member);
  void endStream(Member& member);
  void unstream(Member& member);
  void leave(Member& member);
  void startWaiting(Member& member, bool idle);
  void stopWaiting(Member& member);

  const size_t limit_;
  const size_t most_winding_up_;
  const size_t most_streams_;
  const std::vector<std::string>& crowds_;
  std::function<void()> changed_;
  DoorGauges* const gauges_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Peer> peers_;  // Those with a place.
  // Of the places, those that are not streams, and the streams.
  net::Shares ordinary_;
  net::Shares streaming_;
  size_t live_ = 0;
  size_t waiting_ = 0;
  size_t winding_up_ = 0;  // Closed to make room, and not yet gone.
  size_t streams_ = 0;
};

}  // namespace tovak::http
