// The newcomers that wait at the door for a place. Private to this folder.

#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/net/shares.h"
#include "base/time/time.h"

namespace tovak::http {

// Newcomers told to wait a moment for a place that may come free, in the order they came, each
// until its patience ends. The room is bounded, and shared among sites and their peers as places
// are (net::Shares): once it is full, a newcomer whose place is needed takes the room of the newest
// that waits of whoever gives way to it. `Held` is what the door keeps of each while it waits.
//
// What counts them, the order they came in and each peer's own list, newest last, change together
// here and nowhere else, so that none of them can tell another story than the rest.
template <typename Held>
class WaitingRoom {
 public:
  // `most` may wait at once.
  explicit WaitingRoom(size_t most) : most_(most) {}
  WaitingRoom(const WaitingRoom&) = delete;
  WaitingRoom& operator=(const WaitingRoom&) = delete;

  size_t size() const { return waiters_.size(); }
  bool empty() const { return waiters_.empty(); }
  bool Full() const { return waiters_.size() >= most_; }

  // One more waits, of `peer`, until `due`, after all that wait already; only while the room is
  // not full.
  void Add(Held held, const std::string& peer, Instant due) {
    auto& mine = *of_peer_.try_emplace(peer).first;
    const auto added = waiters_.insert(waiters_.end(), {std::move(held), &mine, due, {}});
    added->of_peer = mine.second.insert(mine.second.end(), added);
    shares_.Add(peer);
  }

  // In a full room, for a newcomer of `peer` whose place is needed: the newest that waits of
  // whoever gives way to it leaves, and is handed back to be told so. None when no one gives way:
  // it holds as much as any other, or would merely swap its room with another's.
  std::optional<Held> TakeRoomFor(const std::string& peer) {
    const auto giving = shares_.Giving(peer);
    if (!giving || !giving->needed) return std::nullopt;
    const auto newest = of_peer_.at(giving->peer).back();
    // Told while it still counts the one that gives: a peer whose last waiter leaves is no longer
    // known there, and neither its turn nor its site's would move.
    shares_.Gave(giving->peer);
    Held gave = std::move(newest->held);
    drop(newest);
    return gave;
  }

  // When the patience of the first that came ends, the first to end; none while none wait.
  std::optional<Instant> FirstDue() const {
    if (waiters_.empty()) return std::nullopt;
    return waiters_.front().due;
  }

  // The first that came leaves, and is handed back; none while none wait.
  std::optional<Held> TakeFirst() {
    if (waiters_.empty()) return std::nullopt;
    Held first = std::move(waiters_.front().held);
    drop(waiters_.begin());
    return first;
  }

  // Looks at each that waits, in the order they came: it stays if `keeps(held, due)` says so, and
  // leaves otherwise. `keeps` may not change the room itself.
  template <typename Keeps>
  void Sift(Keeps keeps) {
    for (auto waiter = waiters_.begin(); waiter != waiters_.end();) {
      waiter = keeps(std::as_const(waiter->held), waiter->due) ? std::next(waiter) : drop(waiter);
    }
  }

 private:
  struct Waiter;
  using Waiters = std::list<Waiter>;
  // A peer's waiters, oldest first; its node stays where it is for as long as any of them waits.
  using OfPeer = std::unordered_map<std::string, std::list<typename Waiters::iterator>>;
  struct Waiter {
    Held held;
    typename OfPeer::value_type* peer;
    Instant due;
    typename OfPeer::mapped_type::iterator of_peer;  // Its entry among its peer's.
  };

  typename Waiters::iterator drop(typename Waiters::iterator waiter) {
    auto& [peer, theirs] = *waiter->peer;
    shares_.Remove(peer);
    theirs.erase(waiter->of_peer);
    if (theirs.empty()) of_peer_.erase(of_peer_.find(peer));
    return waiters_.erase(waiter);
  }

  const size_t most_;
  Waiters waiters_;
  OfPeer of_peer_;
  net::Shares shares_;  // How many of each peer and site wait.
};

}  // namespace tovak::http
