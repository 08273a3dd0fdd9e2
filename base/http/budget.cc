#include "base/http/budget.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace tovak::http {
namespace {

// Of the whole budget, the share kept for small requests.
constexpr size_t kSmallShare = 8;
// How far bytes on their way may lag behind their pace between two looks at it, as a busy machine
// may have them, and still keep it.
constexpr Duration kLeeway = 1s;
// Of the smaller of two requests, by how much their peers' holdings must differ at least for one
// to take the other's room.
constexpr size_t kTieShare = 8;
// How often the one to be served next looks again for what has fallen behind meanwhile.
constexpr Duration kLookAgain = 250ms;

// Whether a request gives room before the one chosen so far: of the same peer, as `sooner` says;
// else if its peer holds more, or as much and gave room up longer ago.
bool goesFirst(bool same_peer, bool sooner, size_t held, size_t most, uint64_t gave,
               uint64_t most_gave) {
  if (same_peer) return sooner;
  return held > most || (held == most && gave < most_gave);
}

}  // namespace

Budget::Budget(size_t bytes, Duration patience, std::vector<std::string> crowds, Clock& clock)
    : bytes_(bytes),
      large_room_(bytes - std::min(bytes, std::max(bytes / kSmallShare, kSmall))),
      patience_(patience),
      crowds_(std::move(crowds)),
      clock_(clock),
      free_(bytes) {}

Budget::Lease::Lease(Budget* budget, std::string peer, std::optional<CancelContext> cut,
                     std::optional<CancelContext> ask)
    : budget_(budget != nullptr && budget->bytes_ > 0 ? budget : nullptr),
      peer_(std::move(peer)),
      cutter_(std::move(cut)),
      asker_(ask ? std::move(ask) : cutter_) {}

Budget::Lease::~Lease() {
  if (budget_ == nullptr) return;
  if (asking_) (void)budget_->withdraw(*this);
  if (held_ > 0) budget_->give(*this);
}

bool Budget::Lease::Grow(size_t bytes, bool wait, const Context& ctx) {
  if (budget_ == nullptr || bytes == 0) return true;
  return budget_->take(*this, bytes, wait, ctx);
}

Budget::Lease::Asked Budget::Lease::Ask(size_t bytes, std::function<void()> granted) {
  if (budget_ == nullptr || bytes == 0) return Asked::kGranted;
  return budget_->ask(*this, bytes, std::move(granted));
}

bool Budget::Lease::Withdraw() { return budget_ != nullptr && budget_->withdraw(*this); }

size_t Budget::Lease::held() const { return held_; }

void Budget::Lease::Due(Instant due, std::optional<Duration> grace, bool begun) {
  due_ = due.time_since_epoch().count();
  behind_from_ = grace ? (due - *grace + kLeeway).time_since_epoch().count() : 0;
  begun_ = begun;
  leaving_ = false;
  on_its_way_ = true;
}

void Budget::Lease::Leaving(Instant due, std::optional<Duration> grace) {
  Due(due, grace);
  leaving_ = true;
}

void Budget::Lease::Settled() {
  if (budget_ == nullptr) return;
  due_ = budget_->clock_.Monotonic().time_since_epoch().count();
  on_its_way_ = false;
}

bool Budget::Lease::Cut() const { return cut_; }

bool Budget::Lease::Yielding() const { return yielding_; }

bool Budget::take(Lease& lease, size_t bytes, bool wait, const Context& ctx) {
  const size_t total = lease.held_ + bytes;
  const bool small = total <= kSmall;
  Waiter waiter{.lease = lease, .bytes = bytes, .small = small, .wait = wait};
  // Its request's end ends its wait, but for room that is free at once, which a client that has
  // merely finished sending still gets; the registration is withdrawn after the lock.
  const Context::Registration ended = ctx.OnDone([&] {
    const std::lock_guard lock(mutex_);
    waiter.ended = true;
    waiter.wake.notify_one();
  });
  std::unique_lock lock(mutex_);
  if (lease.cut_ || lease.yielding_ || total > (small ? bytes_ : large_room_)) return false;
  if (lease.age_ == 0) lease.age_ = ++requests_;
  Line& line = small ? small_line_ : large_line_;
  const auto place = line.insert(line.end(), &waiter);
  lease.waiting_ = &waiter;
  serve();
  // What is slow now may not have been when it came: it looks again now and then. Those asked to
  // give way for it hear so before it waits for them.
  const Instant until = clock_.Monotonic() + patience_;
  while (wait && !waiter.granted && !lease.cut_ && !lease.yielding_ && !waiter.ended) {
    if (!to_wake_.empty() || !to_tell_.empty()) {
      wake(lock);
      lock.lock();
      continue;
    }
    const Duration left = until - clock_.Monotonic();
    if (left <= Duration::zero()) break;
    waiter.wake.wait_for(lock, std::min(left, kLookAgain));
    if (!waiter.granted) serve();
  }
  lease.waiting_ = nullptr;
  line.erase(place);
  // Whoever was held up by this one may be served now.
  if (!waiter.granted) serve();
  const bool granted = waiter.granted;
  wake(lock);
  return granted;
}

Budget::Lease::Asked Budget::ask(Lease& lease, size_t bytes, std::function<void()> granted) {
  std::unique_lock lock(mutex_);
  if (lease.asking_) {
    if (!lease.asking_->granted) {
      leaveLine(*lease.asking_);
      --asking_;
    }
    lease.asking_.reset();
  }
  const size_t total = lease.held_ + bytes;
  const bool small = total <= kSmall;
  if (lease.cut_ || lease.yielding_ || total > (small ? bytes_ : large_room_)) {
    return Lease::Asked::kNever;
  }
  if (lease.age_ == 0) lease.age_ = ++requests_;
  lease.asking_.reset(new Waiter{.lease = lease, .bytes = bytes, .small = small, .wait = true});
  Waiter& waiter = *lease.asking_;
  Line& line = small ? small_line_ : large_line_;
  waiter.place = line.insert(line.end(), &waiter);
  lease.waiting_ = &waiter;
  serve();
  const bool at_once = waiter.granted;
  // Told only if it had to wait: one granted at once hears it here.
  if (!at_once) {
    waiter.told = std::move(granted);
    ++asking_;
  }
  wake(lock);
  return at_once ? Lease::Asked::kGranted : Lease::Asked::kInLine;
}

void Budget::Look() {
  std::unique_lock lock(mutex_);
  serve();
  wake(lock);
}

bool Budget::Asking() const {
  const std::lock_guard lock(mutex_);
  return asking_ > 0 || to_serve_;
}

bool Budget::withdraw(Lease& lease) {
  std::unique_lock lock(mutex_);
  if (!lease.asking_) return false;
  const bool granted = lease.asking_->granted;
  if (!granted) {
    Waiter* const waiter = lease.asking_.get();
    leaveLine(*waiter);
    --asking_;
    // Whoever was held up by this one may be served now: at the next look, so that many leaving
    // at once cost one serving. Those that wait look themselves.
    if (waiter == small_held_up_by_ || waiter == large_held_up_by_) {
      if (waiter == small_held_up_by_) small_held_up_by_ = nullptr;
      if (waiter == large_held_up_by_) large_held_up_by_ = nullptr;
      to_serve_ = true;
    }
  }
  lease.asking_.reset();
  wake(lock);
  return granted;
}

void Budget::leaveLine(Waiter& waiter) {
  (waiter.small ? small_line_ : large_line_).erase(waiter.place);
  if (waiter.lease.waiting_ == &waiter) waiter.lease.waiting_ = nullptr;
}

void Budget::give(Lease& lease) {
  std::unique_lock lock(mutex_);
  if (lease.held_ == 0) return;
  release(lease);
  serve();
  wake(lock);
}

void Budget::wake(std::unique_lock<std::mutex>& lock) {
  if (to_wake_.empty() && to_tell_.empty()) return;
  std::vector<CancelContext> cut = std::exchange(to_wake_, {});
  std::vector<std::function<void()>> granted = std::exchange(to_tell_, {});
  lock.unlock();
  for (const CancelContext& owner : cut) owner.Cancel();
  for (const auto& tell : granted) tell();
}

bool Budget::fits(const Waiter& waiter) const {
  if (waiter.bytes > free_) return false;
  if (waiter.small) return true;
  const size_t before = waiter.lease.large_ ? 0 : waiter.lease.held_.load();
  return large_held_ + before + waiter.bytes <= large_room_;
}

bool Budget::fitsSoon(const Waiter& waiter) const {
  if (waiter.bytes > free_ + freeing_) return false;
  if (waiter.small) return true;
  const size_t before = waiter.lease.large_ ? 0 : waiter.lease.held_.load();
  return large_held_ - large_freeing_ + before + waiter.bytes <= large_room_;
}

void Budget::grant(Waiter& waiter) {
  Lease& lease = waiter.lease;
  if (lease.held_ == 0) lease.place_ = holders_.insert(holders_.end(), &lease);
  const size_t held_before = lease.held_;
  const bool became_large = !waiter.small && !lease.large_;
  free_ -= waiter.bytes;
  if (!waiter.small) {
    large_held_ += waiter.bytes + (lease.large_ ? 0 : lease.held_.load());
    lease.large_ = true;
  }
  lease.held_ += waiter.bytes;
  lease.granted_at_ = clock_.Monotonic().time_since_epoch().count();
  Holding& holding = peers_[lease.peer_];
  if (holding.bytes == 0) holding.gave = ++turns_;
  holding.bytes += waiter.bytes;
  if (!waiter.small) holding.large += waiter.bytes + (became_large ? held_before : 0);
  waiter.granted = true;
  waiter.wake.notify_one();
  if (&waiter == lease.asking_.get()) {
    leaveLine(waiter);
    if (waiter.told) {
      to_tell_.push_back(std::move(waiter.told));
      --asking_;
    }
  }
}

// Gives room to the next of each line for as long as it fits, cutting for it if it may.
void Budget::serve() {
  to_serve_ = false;
  for (Line* line : {&small_line_, &large_line_}) {
    Waiter*& held_up_by = line == &small_line_ ? small_held_up_by_ : large_held_up_by_;
    held_up_by = nullptr;
    while (Waiter* first = next(*line)) {
      if (!fits(*first) && !cutFor(*first)) {
        held_up_by = first;
        break;
      }
      grant(*first);
    }
  }
}

// The one to be served next: the oldest request of those whose peer holds the least.
Budget::Waiter* Budget::next(const Line& line) const {
  Waiter* best = nullptr;
  size_t least = 0;
  // Those in line come mostly from a few peers, often one after another: each peer's holding is
  // looked up once for a run of its own.
  const std::string* peer = nullptr;
  size_t held = 0;
  for (Waiter* waiter : line) {
    if (waiter->granted || waiter->lease.cut_) continue;
    if (peer == nullptr || waiter->lease.peer_ != *peer) {
      peer = &waiter->lease.peer_;
      held = holding(*peer);
    }
    if (best == nullptr || held < least ||
        (held == least && waiter->lease.age_ < best->lease.age_)) {
      best = waiter;
      least = held;
    }
  }
  return best;
}

// Cuts requests for the waiter, or asks them to give way, until it fits once they have, as long as
// there are some it may take from. Says whether it fits now.
bool Budget::cutFor(const Waiter& waiter) {
  while (!fitsSoon(waiter)) {
    Lease* victim = victimFor(waiter);
    if (victim == nullptr) return false;
    if (victim->on_its_way_) {
      cut(*victim);
    } else {
      askToGiveWay(*victim);
    }
  }
  return fits(waiter);
}

Budget::Lease* Budget::victimFor(const Waiter& waiter) const {
  // While the room of large requests is short, cutting a small one would help nobody.
  const size_t before = waiter.lease.large_ ? 0 : waiter.lease.held_.load();
  const bool only_large =
      !waiter.small && large_held_ - large_freeing_ + before + waiter.bytes > large_room_;
  const Instant::rep at = clock_.Monotonic().time_since_epoch().count();
  // Bytes on their way lose their room only when they are slow; a handler at work gives its room
  // up only once it returns, which one that cannot wait cannot use. Bytes that were given room a
  // moment ago, and that their owner has yet to begin to take, have not had the time to fall
  // behind.
  const auto may_cut = [&](const Lease& lease, bool judge_pace = true) {
    if (!lease.cutter_ || lease.yielding_ || !(lease.large_ || !only_large)) return false;
    if (!lease.on_its_way_) return waiter.wait;
    if (!judge_pace) return true;
    if (!lease.begun_) return Duration(at - lease.granted_at_) > kLeeway;
    return lease.behind_from_ < at;
  };
  const size_t own = holding(waiter.lease.peer_);
  const size_t wanted = own + waiter.bytes;  // What the waiter's peer would hold with it.
  Lease* slowest = nullptr;
  const Holding* most = nullptr;
  for (Lease* lease : holders_) {
    if (!may_cut(*lease)) continue;
    const Holding& theirs = peers_.at(lease->peer_);
    // Holdings that differ by less than a share of a request are a tie: a cut would only trade
    // room back and forth, each cut making the next.
    if (theirs.bytes < wanted + std::min<size_t>(lease->held_, waiter.bytes) / kTieShare) continue;
    // One whose handler works would lose all it has done, and its peer would hold less than the
    // waiter, and cut back as soon as it asks again: it gives way only to what leaves its peer no
    // poorer than the waiter.
    if (!lease->on_its_way_ && theirs.bytes - lease->held_ < wanted) continue;
    if (slowest == nullptr || goesFirst(lease->peer_ == slowest->peer_, lease->due_ < slowest->due_,
                                        theirs.bytes, most->bytes, theirs.gave, most->gave)) {
      slowest = lease;
      most = &theirs;
    }
  }
  if (slowest != nullptr) return slowest;
  // A peer beyond its share of large requests' room gives room up, whatever the pace of its bytes,
  // to a peer within its own: the youngest of its bodies on their way goes, which, of bodies that
  // keep one pace, has the most left to come. A reply that keeps its pace is spared: its client
  // would lose what it has taken of it. It gives only what leaves it holding no less than the
  // waiter's peer would, so that it keeps a share of its own, never loses each of its bodies to
  // every body of another, and has no cause to take the room back.
  const size_t share = waiter.small ? 0 : largeShare(waiter);
  if (const size_t own_large = largeHolding(waiter.lease.peer_); own_large < share) {
    const size_t wanted_large = own_large + before + waiter.bytes;
    Lease* youngest = nullptr;
    const Holding* most = nullptr;
    for (Lease* lease : holders_) {
      if (!lease->large_ || !lease->on_its_way_ || lease->leaving_ ||
          lease->peer_ == waiter.lease.peer_ || !may_cut(*lease, /*judge_pace=*/false)) {
        continue;
      }
      const Holding& theirs = peers_.at(lease->peer_);
      if (theirs.large <= share || theirs.large - lease->held_ < wanted_large) continue;
      if (youngest == nullptr ||
          goesFirst(lease->peer_ == youngest->peer_, lease->age_ > youngest->age_, theirs.large,
                    most->large, theirs.gave, most->gave)) {
        youngest = lease;
        most = &theirs;
      }
    }
    if (youngest != nullptr) return youngest;
  }
  if (std::ranges::find(crowds_, waiter.lease.peer_) != crowds_.end() && waiter.lease.cutter_ &&
      waiter.lease.on_its_way_) {
    for (Lease* lease : holders_) {
      if (may_cut(*lease) && lease->on_its_way_ && lease->peer_ == waiter.lease.peer_ &&
          lease->due_ < (slowest != nullptr ? slowest->due_ : waiter.lease.due_)) {
        slowest = lease;
      }
    }
    if (slowest != nullptr) return slowest;
  }
  // One served a moment ago, whose owner has yet to wake, waits no more. One that waits for more
  // keeps no pace meanwhile.
  Lease* youngest = nullptr;
  for (Lease* lease : holders_) {
    if (may_cut(*lease, /*judge_pace=*/false) && lease->waiting_ != nullptr &&
        !lease->waiting_->granted && lease->age_ > waiter.lease.age_ &&
        holding(lease->peer_) >= own && (youngest == nullptr || lease->age_ > youngest->age_)) {
      youngest = lease;
    }
  }
  return youngest;
}

void Budget::cut(Lease& lease) {
  peers_.at(lease.peer_).gave = ++turns_;
  lease.cut_ = true;
  to_wake_.push_back(*std::move(lease.cutter_));
  lease.cutter_.reset();
  lease.asker_.reset();
  if (lease.waiting_ != nullptr) lease.waiting_->wake.notify_one();
  release(lease);
}

// What a handler holds, only it gives back: its room counts as freeing until then.
void Budget::askToGiveWay(Lease& lease) {
  peers_.at(lease.peer_).gave = ++turns_;
  lease.yielding_ = true;
  to_wake_.push_back(*std::move(lease.asker_));
  lease.cutter_.reset();
  lease.asker_.reset();
  if (lease.waiting_ != nullptr) lease.waiting_->wake.notify_one();
  freeing_ += lease.held_;
  if (lease.large_) large_freeing_ += lease.held_;
}

void Budget::release(Lease& lease) {
  if (lease.yielding_) {
    freeing_ -= lease.held_;
    if (lease.large_) large_freeing_ -= lease.held_;
  }
  free_ += lease.held_;
  if (lease.large_) large_held_ -= lease.held_;
  const auto peer = peers_.find(lease.peer_);
  if (lease.large_) peer->second.large -= lease.held_;
  if ((peer->second.bytes -= lease.held_) == 0) peers_.erase(peer);
  holders_.erase(lease.place_);
  lease.held_ = 0;
  lease.large_ = false;
}

size_t Budget::largeHolding(const std::string& peer) const {
  const auto found = peers_.find(peer);
  return found == peers_.end() ? 0 : found->second.large;
}

// Large requests' room, shared among the peers that hold some of it and those that wait in line for
// some, the waiter's own among them.
size_t Budget::largeShare(const Waiter& waiter) const {
  std::unordered_set<std::string_view> peers;
  for (const auto& [peer, holding] : peers_) {
    if (holding.large > 0) peers.insert(peer);
  }
  for (const Waiter* other : large_line_) {
    if (!other->granted && !other->lease.cut_) peers.insert(other->lease.peer_);
  }
  peers.insert(waiter.lease.peer_);
  return large_room_ / peers.size();
}

size_t Budget::holding(const std::string& peer) const {
  const auto found = peers_.find(peer);
  return found == peers_.end() ? 0 : found->second.bytes;
}

}  // namespace tovak::http
