#include "base/http/roster.h"

#include <algorithm>

#include "base/net/address.h"

namespace tovak::http {
namespace {

// Connections closed to make room while a handler serves them take a moment to wind up, and only
// so many may pile up beside the bound, each with its thread: a share of it.
constexpr size_t kWindingUpShare = 4;
// How long a connection must have waited on its client before a newcomer of its own peer may take
// its place, while other peers are there.
constexpr Duration kLeastWait = 100ms;
// Of the idle connections that the door holds and that have waited less than that, how many are
// looked at, newest first, for one whose client has hung up: the client that closed one as soon
// as it was answered and dialled again at once is most likely of those just answered. A look costs
// a system call under the lock that every newcomer asks, so it is bounded.
constexpr size_t kHangUpLooks = 4;

template <typename Member, typename Pointer>
void link(Member*& first, Member*& last, Member& member, Pointer before, Pointer after) {
  member.*before = last;
  member.*after = nullptr;
  (last != nullptr ? last->*after : first) = &member;
  last = &member;
}

template <typename Member, typename Pointer>
void unlink(Member*& first, Member*& last, Member& member, Pointer before, Pointer after) {
  (member.*before != nullptr ? (member.*before)->*after : first) = member.*after;
  (member.*after != nullptr ? (member.*after)->*before : last) = member.*before;
  member.*before = member.*after = nullptr;
}

}  // namespace

Roster::Roster(size_t limit, const std::vector<std::string>& crowds, DoorGauges* gauges,
               const Clock& clock)
    : limit_(limit),
      most_winding_up_(std::max<size_t>(limit / kWindingUpShare, 1)),
      most_streams_(limit / 2),
      crowds_(crowds),
      gauges_(gauges),
      clock_(clock) {}

Roster::Member::Member(Roster& roster, const net::Socket& socket, std::string peer)
    : roster_(roster), socket_(socket), peer_name_(std::move(peer)) {}

static_assert(
    [] {
      for (size_t i = 0; i < std::size(kWhoGives); ++i) {
        if (static_cast<size_t>(kWhoGives[i].stage) != i) return false;
      }
      return std::size(kWhoGives) == static_cast<size_t>(Stage::kStream) + 1;
    }(),
    "the table of who gives a place names every stage once, in order");

Roster::Admission Roster::Admit(Member& member, void** closed) {
  *closed = nullptr;
  const std::lock_guard lock(mutex_);
  if (!member.came_after_answer_) member.came_after_answer_ = answers_;
  const bool crowd = std::ranges::find(crowds_, member.peer_name_) != crowds_.end();
  Peer& mine = peers_[member.peer_name_];
  if (live_ >= limit_) {
    const auto giving = ordinary_.Giving(member.peer_name_);
    const Choice choice = choose(&mine, giving, crowd);
    Member* victim = firstToGive(choice, /*held=*/false);
    // Beyond those that wind up already, only a connection that the door holds can make room; a
    // newcomer whose site holds nothing finds one of whoever has such a connection.
    if (victim != nullptr && victim->holder_ == nullptr && winding_up_ >= most_winding_up_) {
      victim = firstToGive(choice, /*held=*/true);
      if (victim == nullptr && ordinary_.OfSite(member.peer_name_) == 0) {
        victim = heldElsewhere(mine);
      }
    }
    // Whatever its peer holds, its newcomer may take the place of one of its own that the door
    // holds idle: the swap costs no one a place, and needs no room to wind up.
    if (victim == nullptr) victim = firstToGive(mine, Rank::kIdle, leastWait(), /*held=*/true);
    if (victim == nullptr) {
      // Only a newcomer whose place is needed waits for one: that of a peer or a site holding the
      // most, alone or beside others, never comes, unless one of its own was being answered when
      // it came, and still is.
      const bool elsewhere = giving && !giving->same_site;
      Admission kept = Admission::kRefused;
      if (elsewhere && giving->needed) {
        kept = Admission::kNotYet;
      } else if (!elsewhere && answerKeeps(member, &mine)) {
        kept = Admission::kNotYetForItsOwn;
      }
      forget(member.peer_name_, mine);
      return kept;
    }
    const Peer& theirs = *victim->peer_;
    ordinary_.Gave(victim->peer_name_);
    if (victim->holder_ != nullptr) {
      *closed = victim->holder_;
      release(*victim);
      victim->state_ = State::kOutside;
      victim->holder_ = nullptr;
    } else {
      evict(*victim);
    }
    if (&theirs != &mine) forget(victim->peer_name_, theirs);
  }
  ++live_;
  if (gauges_ != nullptr) ++gauges_->places;
  member.state_ = State::kPlaced;
  member.stage_ = Stage::kAtWork;
  member.peer_ = &mine;
  ++mine.places;
  ordinary_.Add(member.peer_name_);
  link(mine.oldest, mine.newest, member, &Member::older_, &Member::newer_);
  return Admission::kAdmitted;
}

size_t Roster::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

size_t Roster::winding_up() const {
  const std::lock_guard lock(mutex_);
  return winding_up_;
}

bool Roster::Refuses(const std::string& peer) const {
  const std::lock_guard lock(mutex_);
  if (live_ < limit_) return false;
  const auto giving = ordinary_.Giving(peer);
  if (giving && !giving->same_site) return false;
  const auto found = peers_.find(peer);
  const Peer* mine = found != peers_.end() ? &found->second : nullptr;
  if (mine != nullptr && mine->first_answered != nullptr) return false;
  const bool crowd = std::ranges::find(crowds_, peer) != crowds_.end();
  return firstToGive(choose(mine, giving, crowd), /*held=*/false) == nullptr;
}

Roster::Choice Roster::choose(const Peer* mine, const std::optional<net::Shares::Giver>& giving,
                              bool crowd) const {
  if (giving && !giving->same_site) return {.peer = &peers_.at(giving->peer)};
  if (crowd) return {.peer = mine};
  // A site's newcomer, beside other sites, takes only what waits there, by any of its networks,
  // first of its peer that holds the most.
  const Duration least = leastWait();
  if (giving)
    return {.peer = &peers_.at(giving->peer), .then = mine, .last = Rank::kWaiting, .least = least};
  return {.peer = mine, .last = Rank::kWaiting, .least = least};
}

Duration Roster::leastWait() const {
  // Beside other peers, a pause between two pipelined requests is no wait worth a newcomer: a
  // peer's work would turn over its own places at the door. So would a site's, beside other sites.
  return peers_.size() > 1 ? kLeastWait : Duration::zero();
}

Roster::Member* Roster::firstToGive(const Choice& choice, bool held) const {
  for (const Peer* peer : {choice.peer, choice.then}) {
    if (peer == nullptr) continue;
    if (Member* found = firstToGive(*peer, choice.last, choice.least, held)) return found;
  }
  return nullptr;
}

Roster::Member* Roster::firstToGive(const Peer& peer, Rank last, Duration least, bool held) const {
  const Instant now = clock_.Monotonic();
  for (size_t rank = 0; rank < std::size(peer.waits) && rank <= static_cast<size_t>(last); ++rank) {
    for (Member* member = peer.waits[rank].first; member != nullptr; member = member->later_) {
      if (now - member->waiting_since_ < least) break;
      if (!held || member->holder_ != nullptr) return member;
    }
    if (rank == static_cast<size_t>(Rank::kIdle) && least > Duration::zero()) {
      if (Member* gone = hungUp(peer.waits[rank], now, least)) return gone;
    }
  }
  if (last < Rank::kAtWork) return nullptr;
  for (Member* member = peer.oldest; member != nullptr; member = member->newer_) {
    if (RankOf(member->stage_) == Rank::kAtWork && (!held || member->holder_ != nullptr)) {
      return member;
    }
  }
  return nullptr;
}

Roster::Member* Roster::hungUp(const Peer::Waits& idle, Instant now, Duration least) {
  size_t looked = 0;
  for (Member* member = idle.last; member != nullptr && now - member->waiting_since_ < least;
       member = member->earlier_) {
    if (member->holder_ == nullptr) continue;
    if (++looked > kHangUpLooks) break;
    // The door holds it, so its socket is open while the lock keeps it in its place.
    if (member->socket_.HungUp()) return member;
  }
  return nullptr;
}

Roster::Member* Roster::heldElsewhere(const Peer& mine) const {
  Member* found = nullptr;
  size_t most = 0;
  for (const auto& [name, peer] : peers_) {
    const size_t places = ordinary_.Of(name);
    if (&peer == &mine || places <= most) continue;
    if (Member* held = firstToGive(peer, Rank::kAtWork, Duration::zero(), /*held=*/true)) {
      found = held;
      most = places;
    }
  }
  return found;
}

void Roster::evict(Member& member) {
  const Stage was = member.stage_;
  release(member);
  member.state_ = State::kEvicted;
  member.evicted_.store(true, std::memory_order_release);
  ++winding_up_;
  if (gauges_ != nullptr) ++gauges_->winding_up;
  // A handler at work is asked to end, and what it answers still reaches its client; one that
  // waits on its client, or streams to it, gives up at once.
  if (member.armed_) member.armed_->Cancel();
  if (RankOf(was) != Rank::kAtWork) member.socket_.Shutdown();
}

void Roster::release(Member& member) {
  Peer& peer = *member.peer_;
  --live_;
  if (gauges_ != nullptr) --gauges_->places;
  --peer.places;
  (void)setStage(member, Stage::kAtWork);
  if (member.stage_ == Stage::kStream) {
    --streams_;
    streaming_.Remove(member.peer_name_);
  } else {
    ordinary_.Remove(member.peer_name_);
  }
  unlink(peer.oldest, peer.newest, member, &Member::older_, &Member::newer_);
  member.peer_ = nullptr;
}

void Roster::forget(const std::string& name, const Peer& peer) {
  if (peer.places == 0) peers_.erase(name);
}

bool Roster::answered(Member& member) {
  member.may_be_answering_.store(false, std::memory_order_release);
  if (std::exchange(member.answer_, 0) == 0) return false;
  Peer& peer = *member.peer_;
  unlink(peer.first_answered, peer.last_answered, member, &Member::answered_before_,
         &Member::answered_after_);
  return true;
}

bool Roster::answerKeeps(const Member& newcomer, const Peer* mine) {
  // Answers begin in the order of their count, so the peer's first is its oldest.
  return mine != nullptr && mine->first_answered != nullptr &&
         mine->first_answered->answer_ <= newcomer.came_after_answer_.value_or(0);
}

bool Roster::setStage(Member& member, Stage stage) {
  (void)answered(member);
  const Stage was = member.stage_;
  if (was == stage) return Waits(stage);
  // A stream leaves its stage only by unstream(), which keeps the counts.
  if (was == Stage::kStream) return false;
  // Within one rank a wait goes on, timed from when it began.
  if (Waits(was) && RankOf(was) == RankOf(stage)) {
    member.stage_ = stage;
    return true;
  }
  if (Waits(was)) {
    Peer::Waits& waits = member.peer_->waits[static_cast<size_t>(RankOf(was))];
    unlink(waits.first, waits.last, member, &Member::earlier_, &Member::later_);
    --waiting_;
    if (gauges_ != nullptr) gauges_->Waits(member.socket_, std::nullopt);
  }
  member.stage_ = stage;
  if (!Waits(stage)) return false;
  member.waiting_since_ = clock_.Monotonic();
  Peer::Waits& waits = member.peer_->waits[static_cast<size_t>(RankOf(stage))];
  link(waits.first, waits.last, member, &Member::earlier_, &Member::later_);
  ++waiting_;
  if (gauges_ != nullptr) gauges_->Waits(member.socket_, static_cast<int>(RankOf(stage)));
  return true;
}

bool Roster::hold(Member& member, void* holder, Stage stage) {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ != State::kPlaced) return false;
    unstream(member);
    member.armed_.reset();
    member.holder_ = holder;
    const bool was_answering = member.answer_ != 0;  // Which any stage ends.
    changed = setStage(member, stage) || was_answering;
  }
  if (changed && changed_) changed_();
  return true;
}

void Roster::take(Member& member) {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ != State::kPlaced) return;
    changed = member.answer_ != 0;  // Which any stage ends.
    (void)setStage(member, Stage::kAtWork);
    member.holder_ = nullptr;
  }
  if (changed && changed_) changed_();
}

void Roster::arm(Member& member, std::optional<CancelContext> ctx) {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    // A handler that serves it again ends the moment of its last answer.
    if (ctx && member.state_ == State::kPlaced) changed = answered(member);
    member.armed_ = std::move(ctx);
    if (member.state_ == State::kEvicted && member.armed_) member.armed_->Cancel();
  }
  if (changed && changed_) changed_();
}

bool Roster::enter(Member& member, Stage stage) {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ != State::kPlaced || member.stage_ == Stage::kStream) return false;
    if (stage == Stage::kStream) return false;
    const bool already = member.stage_ == stage;
    const bool was_answering = member.answer_ != 0;  // Which any stage ends.
    changed = (setStage(member, stage) && !already) || was_answering;
  }
  if (changed && changed_) changed_();
  return true;
}

void Roster::answering(Member& member) {
  const std::lock_guard lock(mutex_);
  if (member.state_ != State::kPlaced || member.stage_ == Stage::kStream || member.answer_ != 0) {
    return;
  }
  member.answer_ = ++answers_;
  member.may_be_answering_.store(true, std::memory_order_release);
  Peer& peer = *member.peer_;
  link(peer.first_answered, peer.last_answered, member, &Member::answered_before_,
       &Member::answered_after_);
}

void Roster::endAnswering(Member& member) {
  bool changed = false;
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ == State::kPlaced) changed = answered(member);
  }
  if (changed && changed_) changed_();
}

bool Roster::stream(Member& member) {
  const std::lock_guard lock(mutex_);
  if (member.state_ != State::kPlaced) return false;
  if (member.stage_ == Stage::kStream) return true;
  if (Waits(member.stage_)) return false;
  if (streams_ >= most_streams_) {
    const auto giving = streaming_.Giving(member.peer_name_);
    if (!giving) return false;
    const Peer& most = peers_.at(giving->peer);
    Member* oldest = most.oldest;
    while (oldest->stage_ != Stage::kStream) oldest = oldest->newer_;
    streaming_.Gave(giving->peer);
    evict(*oldest);
    forget(giving->peer, most);
  }
  (void)answered(member);
  member.stage_ = Stage::kStream;
  member.streamed_ = true;
  ++streams_;
  ordinary_.Remove(member.peer_name_);
  streaming_.Add(member.peer_name_);
  return true;
}

void Roster::endStream(Member& member) {
  // Most requests are no stream, and spare the lock that every connection shares.
  if (!member.streamed_.exchange(false)) return;
  const std::lock_guard lock(mutex_);
  unstream(member);
}

void Roster::unstream(Member& member) {
  if (member.state_ != State::kPlaced || member.stage_ != Stage::kStream) return;
  member.stage_ = Stage::kAtWork;
  --streams_;
  streaming_.Remove(member.peer_name_);
  ordinary_.Add(member.peer_name_);
}

void Roster::leave(Member& member) {
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ == State::kOutside) return;
    // One closed to make room gave up its place already; every other still holds one.
    if (member.state_ == State::kEvicted) {
      --winding_up_;
      if (gauges_ != nullptr) --gauges_->winding_up;
    } else {
      const Peer& peer = *member.peer_;
      release(member);
      forget(member.peer_name_, peer);
    }
    member.state_ = State::kOutside;
  }
  if (changed_) changed_();
}

}  // namespace tovak::http
