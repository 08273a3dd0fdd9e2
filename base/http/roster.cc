#include "base/http/roster.h"

#include <algorithm>
#include <atomic>

#include "base/net/address.h"
#include "base/sync/clock.h"

namespace tovak::http {
namespace {

// Connections closed to make room take a moment to wind up, and only so many may pile up beside the
// bound, each with its thread: a share of it. Beyond that a newcomer waits for them.
constexpr size_t kWindingUpShare = 4;
constexpr Duration kWindUp = 1s;
// How long a connection must have waited on its client before a newcomer of its own peer may take
// its place, while other peers are there.
constexpr Duration kLeastWait = 100ms;

std::atomic<size_t> waiting_everywhere = 0;
std::atomic<size_t> winding_up_everywhere = 0;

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

Roster::Roster(size_t limit, const std::vector<std::string>& crowds)
    : limit_(limit),
      most_winding_up_(std::max<size_t>(limit / kWindingUpShare, 1)),
      most_streams_(limit / 2),
      crowds_(crowds) {}

Roster::Member::Member(Roster& roster, const net::Socket& socket, std::string peer_name)
    : roster_(roster), socket_(socket), peer_name_(std::move(peer_name)) {}

bool Roster::Admit(Member& member) {
  std::unique_lock lock(mutex_);
  const bool crowd = std::ranges::find(crowds_, member.peer_name_) != crowds_.end();
  Peer& mine = peers_[member.peer_name_];
  ++mine.at_the_door;
  const Defer done([&] {
    --mine.at_the_door;
    forget(member.peer_name_, mine);
  });
  Member* victim = nullptr;
  bool patient = true;
  const auto settled = [&] {
    victim = nullptr;
    if (winding_up_ < most_winding_up_ && live_ < limit_) return true;
    const auto giving = ordinary_.Giving(member.peer_name_);
    patient = peers_.size() == 1 || (giving && giving->needed);
    if (winding_up_ >= most_winding_up_) return !patient;
    victim = makingRoom(mine, giving ? &peers_.at(giving->peer) : nullptr, crowd);
    return victim != nullptr || fresh_ == 0 || !patient;
  };
  const bool room = changed_.wait_for(lock, kWindUp, settled) && winding_up_ < most_winding_up_ &&
                    (live_ < limit_ || victim != nullptr);
  if (!room) return false;
  if (live_ >= limit_) {
    const Peer& theirs = *victim->peer_;
    ordinary_.Gave(victim->peer_name_);
    evict(*victim);
    forget(victim->peer_name_, theirs);
  }
  ++live_;
  ++fresh_;
  member.state_ = State::kFresh;
  member.peer_ = &mine;
  ++mine.places;
  ordinary_.Add(member.peer_name_);
  link(mine.oldest, mine.newest, member, &Member::older_, &Member::newer_);
  return true;
}

size_t Roster::Waiting() { return waiting_everywhere; }
size_t Roster::WindingUp() { return winding_up_everywhere; }

Roster::Member* Roster::makingRoom(const Peer& mine, Peer* giving, bool crowd) {
  if (giving != nullptr) return longestWaitingOrOldest(*giving);
  if (crowd) return longestWaitingOrOldest(mine);
  // Beside other peers, a pause between two pipelined requests is no wait worth a newcomer: a
  // peer's work would turn over its own places at the one thread that accepts.
  Member* first = mine.first_waiting;
  if (first != nullptr && peers_.size() > 1 &&
      SystemClock().Monotonic() - first->waiting_since_ < kLeastWait) {
    return nullptr;
  }
  return first;
}

Roster::Member* Roster::longestWaitingOrOldest(const Peer& peer) {
  if (peer.first_waiting != nullptr) return peer.first_waiting;
  for (Member* member = peer.oldest; member != nullptr; member = member->newer_) {
    if (member->state_ == State::kWorking) return member;
  }
  return nullptr;
}

void Roster::evict(Member& member) {
  release(member);
  member.state_ = State::kEvicted;
  member.socket_.Shutdown();
  ++winding_up_;
  ++winding_up_everywhere;
}

void Roster::release(Member& member) {
  Peer& peer = *member.peer_;
  --live_;
  --peer.places;
  if (member.state_ == State::kFresh) --fresh_;
  if (member.state_ == State::kWaiting) {
    unlink(peer.first_waiting, peer.last_waiting, member, &Member::earlier_, &Member::later_);
    --waiting_everywhere;
  }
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
  if (peer.places == 0 && peer.at_the_door == 0) peers_.erase(name);
}

bool Roster::wait(Member& member) {
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ == State::kFresh) {
      --fresh_;
    } else if (member.state_ != State::kWorking) {
      return false;
    }
    member.state_ = State::kWaiting;
    member.waiting_since_ = SystemClock().Monotonic();
    Peer& peer = *member.peer_;
    link(peer.first_waiting, peer.last_waiting, member, &Member::earlier_, &Member::later_);
    ++waiting_everywhere;
  }
  changed_.notify_all();
  return true;
}

bool Roster::work(Member& member) {
  const std::lock_guard lock(mutex_);
  if (member.state_ == State::kWaiting) {
    Peer& peer = *member.peer_;
    unlink(peer.first_waiting, peer.last_waiting, member, &Member::earlier_, &Member::later_);
    --waiting_everywhere;
    member.state_ = State::kWorking;
  }
  return member.state_ != State::kEvicted;
}

bool Roster::kept(Member& member) {
  {
    const std::lock_guard lock(mutex_);
    if (member.state_ != State::kFresh) return member.state_ != State::kEvicted;
    --fresh_;
    member.state_ = State::kWorking;
  }
  changed_.notify_all();
  return true;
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
  ++streams_;
  ordinary_.Remove(member.peer_name_);
  streaming_.Add(member.peer_name_);
  return true;
}

void Roster::endStream(Member& member) {
  const std::lock_guard lock(mutex_);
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
      --winding_up_everywhere;
    } else {
      const Peer& peer = *member.peer_;
      release(member);
      forget(member.peer_name_, peer);
    }
  }
  changed_.notify_all();
}

}  // namespace tovak::http
