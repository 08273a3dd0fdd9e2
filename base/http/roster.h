// Who holds the places of one server's bound of connections. Private to this folder.

#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/net/shares.h"
#include "base/net/socket.h"
#include "base/time/time.h"

namespace tovak::http {

// The connections being served, shared fairly among sites and, within a site, among its peers
// (net::Shares): when the bound is full, a newcomer whose site, or whose peer within its site,
// holds fewer places than another takes a place of the one that holds the most, so that no peer,
// nor a few, nor the many networks of one site, can shut another out. Only the places that a
// newcomer could take count: those of connections that are not event streams. Of the chosen peer's
// connections the one that has waited longest on its client (for a request, for more of a head or a
// body, or to take a reply) goes, or else its oldest, even one whose handler is at work: that
// handler ends as if its client had left. A newcomer whose own peer holds the most may take only
// the place of one of its own that waits (beside other peers, one that has waited a moment), unless
// that peer stands for many (a server in front of us that shares its own places among its clients):
// its newcomer takes the place of its own that has waited longest, or else its oldest, as whoever
// holds fewer would. A connection is never closed before its thread has looked for its request.
//
// Event streams may take only half of the places, so that the rest always turn over, and are shared
// among sites and peers by the same rule: a stream asked by a peer that holds fewer of them closes
// the oldest stream of the one that holds the most. Streams are never closed for an ordinary
// newcomer.
class Roster {
  struct Peer;

 public:
  // `crowds` are the peers that stand for many; they must outlive the roster.
  Roster(size_t limit, const std::vector<std::string>& crowds);
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // One connection's place, which it leaves when dropped.
  class Member {
   public:
    // `peer_name` is who it counts for (net::PeerOf), never empty.
    Member(Roster& roster, const net::Socket& socket, std::string peer_name);
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;
    ~Member() { roster_.leave(*this); }

    // From here the connection waits on its client, and may be closed to make room. False if it
    // was waiting already.
    bool Wait() { return roster_.wait(*this); }
    // Its handler is at work again. False if the connection was closed to make room.
    bool Work() { return roster_.work(*this); }
    // Its request has come; false if the connection was closed to make room.
    bool Kept() { return roster_.kept(*this); }
    // Its reply is an event stream, until EndStream(). False when streams hold their share and
    // its peer holds the most of them.
    bool Stream() { return roster_.stream(*this); }
    void EndStream() { roster_.endStream(*this); }
    const std::string& peer_name() const { return peer_name_; }

   private:
    friend class Roster;
    enum class State { kOutside, kFresh, kWorking, kWaiting, kStreaming, kEvicted };

    Roster& roster_;
    const net::Socket& socket_;
    const std::string peer_name_;
    Peer* peer_ = nullptr;  // While it holds a place.
    State state_ = State::kOutside;
    // Neighbours among its peer's connections, oldest first.
    Member* older_ = nullptr;
    Member* newer_ = nullptr;
    // Neighbours among its peer's connections that wait, in the order they began to.
    Member* earlier_ = nullptr;
    Member* later_ = nullptr;
    Instant waiting_since_{};
  };

  // Makes room if it must. False when there is none. While the only connections that could make
  // room have not been looked at yet, or many closed to make room are still winding up, a newcomer
  // waits a little; but only one whose place is needed (net::Shares::Giver), or that is alone, so
  // that neither a peer that holds the most nor one that would only swap a place with another keeps
  // others' newcomers waiting at the door.
  bool Admit(Member& member);

  // How many connections may be served at once, each on its thread: those with a place and those
  // closed to make room that wind up.
  size_t most_served() const { return limit_ + most_winding_up_; }

  // How many connections of every roster in the process wait on their client, and how many closed
  // to make room have not yet gone. For tests, which judge whom the door closes only once those it
  // may choose among are seen to wait, and those it closed before to be gone.
  static size_t Waiting();
  static size_t WindingUp();

 private:
  using State = Member::State;

  // A peer's connections, oldest first, and those that wait, longest first. It is there for as long
  // as it holds a place or a newcomer of its own waits at the door.
  struct Peer {
    size_t places = 0;
    size_t at_the_door = 0;
    Member* oldest = nullptr;
    Member* newest = nullptr;
    Member* first_waiting = nullptr;
    Member* last_waiting = nullptr;
  };

  // Whose place a newcomer of `mine` takes at a full bound, of the peer that gives way (none: its
  // own); none when it may take none.
  Member* makingRoom(const Peer& mine, Peer* giving, bool crowd);
  static Member* longestWaitingOrOldest(const Peer& peer);
  // Closes a connection for a newcomer; its thread winds it up. Its peer stays, even without a
  // place.
  void evict(Member& member);
  // Gives up the member's place and every count it stands in.
  void release(Member& member);
  // Lets the peer go once nothing holds it.
  void forget(const std::string& name, const Peer& peer);

  bool wait(Member& member);
  bool work(Member& member);
  bool kept(Member& member);
  bool stream(Member& member);
  void endStream(Member& member);
  void leave(Member& member);

  const size_t limit_;
  const size_t most_winding_up_;
  const size_t most_streams_;
  const std::vector<std::string>& crowds_;
  std::mutex mutex_;
  // A place freed, or a connection began to wait or was looked at. Each thread that accepts may
  // have a newcomer waiting on it.
  std::condition_variable changed_;
  // Those with a place or a newcomer at the door. Newcomers wait with the lock let go, and the
  // entry of theirs that they hold on to stays until each is done.
  std::unordered_map<std::string, Peer> peers_;
  // Of the places, those that are not streams, and the streams.
  net::Shares ordinary_;
  net::Shares streaming_;
  size_t live_ = 0;
  size_t winding_up_ = 0;  // Closed to make room, and not yet gone.
  size_t fresh_ = 0;       // Admitted, and not yet looked at.
  size_t streams_ = 0;
};

}  // namespace tovak::http
