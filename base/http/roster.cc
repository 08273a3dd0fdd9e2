#include "base/http/roster.h"

#include <algorithm>

#include "base/net/address.h"
#include "base/sync/clock.h"

namespace tovak::http {
namespace {

// Connections closed to make room while a handler serves them take a moment to wind up, and only
// so many may pile up beside the bound, each with its thread: a share of it.
constexpr size_t kWindingUpShare = 4;
// How long a connection must have waited on its client before a newcomer of its own peer may take
// its place, while other peers are there.
constexpr Duration kLeastWait = 100ms;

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

Roster::Roster(size_t limit, const std::vector<std::string>& crowds, DoorGauges* gauges)
    : limit_(limit),
      most_winding_up_(std::max<size_t>(limit / kWindingUpShare, 1)),
      most_streams_(limit / 2),
      crowds_(crowds),
      gauges_(gauges) {}

Roster::Member::Member(Roster& roster, const net::Socket& socket, std::string peer)
    : roster_(roster), socket_(socket), peer_name_(std::move(peer)) {}

Roster::Admission Roster::Admit(Member& member, void** closed) {
  *closed = nullptr;
  const std::lock_guard lock(mutex_);
  const bool crowd = std::ranges::find(crowds_, member.peer_name_) != crowds_.end();
  Peer& mine = peers_[member.peer_name_];
  if (live_ >= limit_) {
    const auto giving = ordinary_.Giving(member.peer_name_);
    Member* victim = makingRoom(mine, giving ? &peers_.at(giving->peer) : nullptr, crowd);
    // Beyond those that wind up already, only a connection that the door holds can make room.
    if (victim != nullptr && victim->holder_ == nullptr && winding_up_ >= most_winding_up_) {
      const bool own = victim->peer_ == &mine && !crowd && peers_.size() > 1;
      victim = longestWaiting(*victim->peer_, own ? kLeastWait : Duration::zero(), /*held=*/true);
    }
    if (victim == nullptr) {
      // Only a newcomer whose place is needed waits for one: that of a peer holding the most,
      // alone or beside others, never comes.
      const bool patient = giving && giving->needed;
      forget(member.peer_name_, mine);
      return patient ? Admission::kNotYet : Admission::kRefused;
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
  member.state_ = State::kWorking;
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

Roster::Member* Roster::makingRoom(const Peer& mine, Peer* giving, bool crowd) const {
  if (giving != nullptr) return longestWaitingOrOldest(*giving);
  if (crowd) return longestWaitingOrOldest(mine);
  // Beside other peers, a pause between two pipelined requests is no wait worth a newcomer: a
  // peer's work would turn over its own places at the door.
  return longestWaiting(mine, peers_.size() > 1 ? kLeastWait : Duration::zero(),
                        /*held=*/false);
}

Roster::Member* Roster::longestWaitingOrOldest(const Peer& peer) {
  if (Member* waiting = longestWaiting(peer, Duration::zero(), /*held=*/false)) return waiting;
  for (Member* member = peer.oldest; member != nullptr; member = member->newer_) {
    if (member->state_ == State::kWorking) return member;
  }
  return nullptr;
}

Roster::Member* Roster::longestWaiting(const Peer& peer, Duration least, bool held) {
  const Instant now = SystemClock().Monotonic();
  for (Member* first : {peer.idle.first, peer.paused.first}) {
    for (Member* member = first; member != nullptr; member = member->later_) {
      if (now - member->waiting_since_ < least) break;
      if (!held || member->holder_ != nullptr) return member;
    }
  }
  return nullptr;
}

void Roster::evict(Member& member) {
  const State was = member.state_;
  release(member);
  member.state_ = State::kEvicted;
  member.evicted_.store(true, std::memory_order_release);
  ++winding_up_;
  if (gauges_ != nullptr) ++gauges_->winding_up;
  // A handler at work is asked to end, and what it answers still reaches its client; one that
  // waits on its client, or streams to it, gives up at once.
  if (member.armed_) member.armed_->Cancel();
  if (was != State::kWorking) member.socket_.Shutdown();
}

void Roster::release(Member& member) {
  Peer& peer = *member.peer_;
  --live_;
  --peer.places;
  if (member.state_ == State::kWaiting) stopWaiting(member);
  if (member.state_ == State::kStreaming) {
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

void Roster::startWaiting(Member& member, bool idle) {
  member.state_ = State::kWaiting;
  member.waiting_since_ = SystemClock().Monotonic();
  member.idle_ = idle;
  Peer::Waits& waits = idle ? member.peer_->idle : member.peer_->paused;
  link(waits.first, waits.last, member, &Member::earlier_, &Member::later_);
  ++waiting_;
  if (gauges_ != nullptr) ++gauges_->waiting;
}

void Roster::stopWaiting(Member& member) {
  Peer::Waits& waits = member.idle_ ? member.peer_->idle : member.peer_->paused;
  unlink(waits.first, waits.last, member, &Member::earlier_, &Member::later_);
  --waiting_;
  if (gauges_ != nullptr) --gauges_->waiting;
}

bool Roster::idle(Member& member, void* holder) {
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ == State::kWaiting) stopWaiting(member);
    if (member.state_ == State::kEvicted || member.state_ == State::kOutside) return false;
    unstream(member);
    member.armed_.reset();
    member.holder_ = holder;
    startWaiting(member, /*idle=*/true);
  }
  if (changed_) changed_();
  return true;
}

void Roster::take(Member& member) {
  const std::lock_guard lock(mutex_);
  if (member.state_ == State::kWaiting) {
    stopWaiting(member);
    member.state_ = State::kWorking;
  }
  if (member.state_ == State::kWorking) member.holder_ = nullptr;
}

void Roster::arm(Member& member, std::optional<CancelContext> ctx) {
  const std::lock_guard lock(mutex_);
  member.armed_ = std::move(ctx);
  if (member.state_ == State::kEvicted && member.armed_) member.armed_->Cancel();
}

bool Roster::wait(Member& member) {
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ != State::kWorking) return false;
    startWaiting(member, /*idle=*/false);
  }
  if (changed_) changed_();
  return true;
}

bool Roster::work(Member& member) {
  const std::lock_guard lock(mutex_);
  if (member.state_ == State::kWaiting) {
    stopWaiting(member);
    member.state_ = State::kWorking;
  }
  return member.state_ != State::kEvicted;
}

bool Roster::stream(Member& member) {
  const std::lock_guard lock(mutex_);
  if (member.state_ == State::kStreaming) return true;
  if (member.state_ != State::kWorking) return false;
  if (streams_ >= most_streams_) {
    const auto giving = streaming_.Giving(member.peer_name_);
    if (!giving) return false;
    const Peer& most = peers_.at(giving->peer);
    Member* oldest = most.oldest;
    while (oldest->state_ != State::kStreaming) oldest = oldest->newer_;
    streaming_.Gave(giving->peer);
    evict(*oldest);
    forget(giving->peer, most);
  }
  member.state_ = State::kStreaming;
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
  if (member.state_ != State::kStreaming) return;
  member.state_ = State::kWorking;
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
