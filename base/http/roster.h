// Who holds the places of one server's bound of connections. Private to this folder.

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/http/server.h"
#include "base/net/shares.h"
#include "base/net/socket.h"
#include "base/sync/clock.h"
#include "base/sync/context.h"
#include "base/time/time.h"

namespace tovak::http {

// What a connection is doing, as the roster hears it from whoever holds it (the door, or the
// handler's thread and its writer) where each stage begins.
enum class Stage {
  kNewcomer,      // Given a place, nothing of its request read yet.
  kHead,          // Its head is on its way.
  kIdle,          // Answered, idle before its next request.
  kBodyFlowing,   // Its body comes, or waits for room in the budget: the door or its handler reads.
  kBodyPaused,    // None of its body has come for a while (wire::Flow), nor since.
  kAtWork,        // Its handler works. One parked for its next request enters no stage: it stays
                  // in the one its handler left it in.
  kReplyFlowing,  // Its reply is written, by its handler or by the door.
  kReplyUntaken,  // A write of its reply found no room, and its client has taken none for a while.
  kWindingUp,     // Answered and closing: what its client still sends is read a moment.
  kStream,        // Its reply is an event stream.
};

// The order in which connections give their places, first to last.
enum class Rank {
  kIdle,     // Waits on its client while no request has begun, or only its head is on its way:
             // it loses nothing that a client would not send again.
  kWaiting,  // Waits on its client in the midst of a request, or for it to take its last answer.
  kAtWork,   // Its request is at work: taken only from a peer that must give way, its oldest.
  kNever,    // Never closed for an ordinary newcomer.
};

// Who gives a place, by stage. Within a waiting rank the one that began to wait first goes first;
// among those at work, the oldest connection.
struct StageRank {
  Stage stage;
  Rank rank;
};
// clang-format off
inline constexpr StageRank kWhoGives[] = {
    {Stage::kNewcomer,     Rank::kIdle},
    {Stage::kHead,         Rank::kIdle},
    {Stage::kIdle,         Rank::kIdle},
    {Stage::kBodyFlowing,  Rank::kAtWork},
    {Stage::kBodyPaused,   Rank::kWaiting},
    {Stage::kAtWork,       Rank::kAtWork},
    {Stage::kReplyFlowing, Rank::kAtWork},
    {Stage::kReplyUntaken, Rank::kWaiting},
    {Stage::kWindingUp,    Rank::kWaiting},
    {Stage::kStream,       Rank::kNever},
};
// clang-format on
constexpr Rank RankOf(Stage stage) { return kWhoGives[static_cast<size_t>(stage)].rank; }
constexpr bool Waits(Stage stage) { return RankOf(stage) < Rank::kAtWork; }

// The connections being served, shared fairly among sites and, within a site, among its peers
// (net::Shares): when the bound is full, a newcomer whose site, or whose peer within its site,
// holds fewer places than another takes a place of the one that holds the most, so that no peer,
// nor a few, nor the many networks of one site, can shut another out. Only the places that a
// newcomer could take count: those of connections that are not event streams. Of the chosen peer's
// connections the one that goes is the first by the table above (kWhoGives): those idle, then those
// that wait in the midst of a request, each the one that has waited longest; or else its oldest at
// work: a connection that the door holds is closed at once, and a handler's request is cancelled,
// its connection closing once the handler has answered. A newcomer whose own peer holds the most
// may take only the place of one of its own that waits (beside other peers, one that has waited a
// moment, or one idle at the door whose client has hung up, which the door may not have heard
// yet), unless that peer stands for many (a server in front of us that shares its own places
// among its clients): its newcomer takes a place of its own as whoever holds fewer would.
//
// Who holds a connection is apart from its stage: the door holds those that wait for a request or
// more of one, and those whose reply's tail it sends, and closes them at once when it must make
// room; one that a handler serves winds up on the handler's thread, and only so many may wind up at
// once beside the bound. Beyond those, only a connection that the door holds may go: of the peer
// that gives way, or, for a newcomer whose peer holds nothing, of whichever peer holds the most of
// such connections, so that a peer with no place is never shut out while the door holds one it
// could close. Whatever its peer holds, a newcomer for whom no other place can be made may take the
// place of one of its own peer's that the door holds idle (Rank::kIdle, having waited a moment
// beside other peers): the swap costs no one a place, and needs no room to wind up. The roster
// itself never waits: a newcomer for whom no place can be made now is refused, unless its place is
// needed and one may soon come free (kNotYet), or its peer's own connection is being answered
// (kNotYetForItsOwn), and the door then keeps it a moment.
//
// Event streams may take only half of the places, so that the rest always turn over, and are shared
// among sites and peers by the same rule: a stream asked by a peer that holds fewer of them closes
// the oldest stream of the one that holds the most. Streams are never closed for an ordinary
// newcomer.
class Roster {
  struct Peer;

 public:
  // `crowds` are the peers that stand for many; they, the gauges if any, and the clock that times
  // the waits must outlive the roster.
  Roster(size_t limit, const std::vector<std::string>& crowds, DoorGauges* gauges = nullptr,
         const Clock& clock = SystemClock());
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

    // The door holds it, in `stage`; `holder` is what the door knows it by. False if it was closed
    // to make room while a handler served it.
    bool Hold(void* holder, Stage stage) { return roster_.hold(*this, holder, stage); }
    // The door hands its request to a handler, at work.
    void Take() { roster_.take(*this); }
    // While a handler serves it, the context that a newcomer's need for its place cancels.
    void Arm(std::optional<CancelContext> ctx) { roster_.arm(*this, std::move(ctx)); }
    // From here it is in `stage`, whoever holds it, the door or a handler: a stage that waits on
    // its client is timed from here, unless the connection waited in that rank already. Never a
    // stream (see Stream()), nor out of one. False if the connection was closed to make room, or
    // streams.
    bool Enter(Stage stage) { return roster_.enter(*this, stage); }
    // The last bytes of its reply are about to leave, and then it waits for its next request, or
    // closes. Until it does either, or a handler serves it again, a newcomer of its peer that came
    // meanwhile and for which no place can be made is kept a moment rather than refused: its
    // client may be this one's, asking again as soon as its answer came. Only this answer keeps
    // it, not the next one of the same connection.
    void Answering() { roster_.answering(*this); }
    // A handler begins its next request on it, one that came after the last: the moment of that
    // one's answer is over. Called before every request, so it takes the lock only after an
    // answer.
    void EndAnswering() {
      if (may_be_answering_.load(std::memory_order_acquire)) roster_.endAnswering(*this);
    }
    // Its reply is an event stream, until EndStream(). False when streams hold their share and
    // its peer holds the most of them.
    bool Stream() { return roster_.stream(*this); }
    void EndStream() { roster_.endStream(*this); }
    // Whether it was closed to make room. Asked after every request, so it takes no lock.
    bool Evicted() const { return evicted_.load(std::memory_order_acquire); }

   private:
    friend class Roster;
    enum class State { kOutside, kPlaced, kEvicted };

    Roster& roster_;
    const net::Socket& socket_;
    const std::string peer_name_;
    Peer* peer_ = nullptr;  // While it holds a place.
    State state_ = State::kOutside;
    Stage stage_ = Stage::kNewcomer;      // While it holds a place.
    void* holder_ = nullptr;              // While the door holds it.
    std::optional<CancelContext> armed_;  // While a handler serves it.
    // Neighbours among its peer's connections, oldest first.
    Member* older_ = nullptr;
    Member* newer_ = nullptr;
    // Neighbours among its peer's connections that wait in the same rank, in the order they began
    // to.
    Member* earlier_ = nullptr;
    Member* later_ = nullptr;
    Instant waiting_since_{};
    // While it is answered (see Answering()), which of the roster's answers that is, counted from
    // one; zero otherwise. Its neighbours among its peer's connections being answered, in the
    // order their answers began.
    uint64_t answer_ = 0;
    Member* answered_before_ = nullptr;
    Member* answered_after_ = nullptr;
    // Set while it may be answered: a mirror of answer_ that its handler's thread, the only one
    // that sets it, reads without the lock.
    std::atomic<bool> may_be_answering_ = false;
    // For a newcomer that found no place, the last answer begun when it first asked for one: only
    // answers of its peer up to that one keep it waiting.
    std::optional<uint64_t> came_after_answer_;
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
    // None now, and its place is not needed, since its peer, or its site, holds the most; but its
    // peer has a connection being answered (Member::Answering), which is about to wait or to
    // close: kept a moment too, though never in the stead of a newcomer whose place is needed.
    // Asked again, it is kept only while an answer that was on its way when it first asked still
    // is: one that its peer's connection began since does not keep it.
    kNotYetForItsOwn,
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

  // Whether Admit would refuse a newcomer of `peer` now, whatever it is: the bound is full, no
  // one holds more than its peer, and none of its own may give up a place. Asked before a Member is
  // made for it, so that a peer that holds the most is turned away for the price of one look; one
  // that this lets through may still be refused by Admit.
  bool Refuses(const std::string& peer) const;

 private:
  using State = Member::State;

  // A peer's connections, oldest first, and those that wait, in each waiting rank the one that
  // began to first. It is there for as long as it holds a place.
  struct Peer {
    struct Waits {
      Member* first = nullptr;
      Member* last = nullptr;
    };
    size_t places = 0;
    // Of its connections, those being answered (Member::Answering), in the order they began.
    Member* first_answered = nullptr;
    Member* last_answered = nullptr;
    Member* oldest = nullptr;
    Member* newest = nullptr;
    Waits waits[static_cast<size_t>(Rank::kAtWork)];
  };

  // Of whom, and how far down the table, a newcomer may take a place at a full bound.
  struct Choice {
    const Peer* peer = nullptr;
    const Peer* then = nullptr;         // Looked at once `peer` has none to give.
    Rank last = Rank::kAtWork;          // The last rank that may give.
    Duration least = Duration::zero();  // How long one that waits must have waited.
  };
  // For a newcomer of `mine` (none while it holds nothing), given whose place it takes by the
  // shares (none: its own).
  Choice choose(const Peer* mine, const std::optional<net::Shares::Giver>& giving,
                bool crowd) const;
  // How long one of its own peer's connections must have waited before a newcomer may take its
  // place.
  Duration leastWait() const;
  // The first connection that the choice may give, that the door holds if `held`.
  Member* firstToGive(const Choice& choice, bool held) const;
  // The first of the peer's connections by the table, down to `last`, that the door holds if
  // `held`; none if there is none. An idle one whose client has hung up has waited enough.
  Member* firstToGive(const Peer& peer, Rank last, Duration least, bool held) const;
  // Of the peer's idle connections (`idle`) that have waited less than `least`, a few of the newest
  // that the door holds, one whose client has hung up: it will never be asked again, and only the
  // door has yet to hear so.
  static Member* hungUp(const Peer::Waits& idle, Instant now, Duration least);
  // For a newcomer whose site holds nothing, beside a full wind-up: a connection that the door
  // holds, of the peer that holds the most places (streams aside) among those that have one.
  Member* heldElsewhere(const Peer& mine) const;
  // Closes a connection for a newcomer; one that a handler serves winds up on its thread. Its peer
  // stays, even without a place.
  void evict(Member& member);
  // Gives up the member's place and every count it stands in.
  void release(Member& member);
  // Lets the peer go once nothing holds it.
  void forget(const std::string& name, const Peer& peer);
  // Moves a placed member to `stage`, in and out of the waits. Says whether it now waits. Whatever
  // the stage, the moment of its answer is over.
  bool setStage(Member& member, Stage stage);
  // Ends the moment of the member's answer, if it was in one, and says so.
  bool answered(Member& member);
  // Whether the newcomer's peer has an answer on its way that began before the newcomer first
  // asked for a place.
  static bool answerKeeps(const Member& newcomer, const Peer* mine);

  bool hold(Member& member, void* holder, Stage stage);
  void take(Member& member);
  void arm(Member& member, std::optional<CancelContext> ctx);
  bool enter(Member& member, Stage stage);
  void answering(Member& member);
  void endAnswering(Member& member);
  bool stream(Member& member);
  void endStream(Member& member);
  void unstream(Member& member);
  void leave(Member& member);

  const size_t limit_;
  const size_t most_winding_up_;
  const size_t most_streams_;
  const std::vector<std::string>& crowds_;
  std::function<void()> changed_;
  DoorGauges* const gauges_;
  const Clock& clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Peer> peers_;  // Those with a place.
  // Of the places, those that are not streams, and the streams.
  net::Shares ordinary_;
  net::Shares streaming_;
  size_t live_ = 0;
  size_t waiting_ = 0;
  size_t winding_up_ = 0;  // Closed to make room, and not yet gone.
  size_t streams_ = 0;
  uint64_t answers_ = 0;  // Begun, ever.
};

}  // namespace tovak::http
