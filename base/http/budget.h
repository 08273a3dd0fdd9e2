// The memory that the requests of one server may hold at once. Private to this folder.

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/sync/context.h"
#include "base/time/time.h"

namespace tovak::http {

// Bytes shared by all requests of a server, and fairly among the peers they come from. The rules:
//
// - A small request never holds more than kSmall; it may take any byte that is free.
// - Large requests together hold at most what is left once an eighth of the bytes, and kSmall at
//   least, is kept for small ones.
// - Room beyond what its kind may hold, or for a request that was cut or asked to give way, is
//   never granted: Grow() says false at once, and Ask() kNever.
// - Small and large requests wait in lines of their own.
// - The next of a line is the oldest request of the peer that holds the least. Nobody passes it.
// - It is granted once it fits. Until then, room is made for it from others, one request at a
//   time, while there is one to take from, until it fits once those asked to give way have.
// - Room is taken only from a request that has a `cut` and was not asked to give way already; and
//   only from a large one while it is large requests' room that is short.
// - Bytes on their way (Due()), a body arriving or a reply leaving, are cut: they lose their room
//   at once, and their `cut` is canceled.
// - They are taken only once behind: their due nearer than their grace by more than a second, or
//   at any time without a grace. A body none of whose bytes has come is behind once a second has
//   passed since it was last given room.
// - A request whose handler works (Settled()) is asked to give way, and only for a waiter that
//   waits for its room: its `ask` (else its `cut`) is canceled, and its room counts as freeing
//   until it is dropped.
// - First taken from: of the peers that hold more than the waiter's peer would with what it asks,
//   by an eighth of the smaller of the two requests at least, the one that holds the most. Its
//   request due soonest, the slowest, goes first; one whose handler works, only if its peer is then
//   left holding no less than the waiter's would.
// - Of peers that hold as much, the one that gave room up longest ago gives. A peer counts as
//   having given, too, when it comes to hold room after it held none.
// - Else, for a large waiter whose peer holds less than its share of large requests' room (that
//   room over the peers that hold some of it or wait in line for some, the waiter's own counted):
//   of the peers beyond their share, the one that holds the most of that room, ties as above. Its
//   youngest body on its way goes, whatever its pace, if its peer is then left holding no less
//   of that room than the waiter's would; a reply that keeps its pace never does. Two peers within
//   their share never trade room, and a peer keeps its last body however far beyond its share.
// - Else, for a waiter on its way that has a `cut` and whose peer stands for many (a crowd): its
//   own peer's request on its way that is due soonest, if sooner than the waiter.
// - Else, whatever its pace, the youngest request that waits in line too, younger than the waiter,
//   of a peer that holds no less.
// - A waiter is served at once if it can be. One that waits (Grow()) does so for the budget's
//   patience at most, or until its context ends or it is cut or asked to give way, and looks again
//   four times a second meanwhile.
class Budget {
  struct Waiter;

 public:
  // A request that never holds more is small.
  static constexpr size_t kSmall = 64 << 10;

  // For those that ask without waiting: serves those in line again, what has fallen behind since
  // they came making room for them; one look serves them all.
  void Look();
  // Whether any that asked without waiting are still in line, or one that left may have held up
  // others, which a look serves.
  bool Asking() const;

  // 0 bytes is no bound. Crowds are peers that stand for many clients. How far behind bytes are,
  // how long ago room was given and how much patience is left are read from `clock`; a waiter
  // looks again on the system's own time.
  Budget(size_t bytes, Duration patience, std::vector<std::string> crowds = {},
         Clock& clock = SystemClock());
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // One request's share, which it gives back when dropped.
  class Lease {
   public:
    // None: no bound. The peer names who the request comes from (net::PeerOf). While it holds
    // room, the request may be cut for another's if it has a `cut`, which is then canceled to wake
    // its owner, who finds Cut() true; and while its handler works it may be asked to give way if
    // it has an `ask` (else its `cut`), which is then canceled, and Yielding() is true.
    explicit Lease(Budget* budget, std::string peer = {}, std::optional<CancelContext> cut = {},
                   std::optional<CancelContext> ask = {});
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    // Takes `bytes` more. False, taking nothing, when they are not free in time, or never could be,
    // or once `ctx` is done, or once the lease was cut or asked to give way.
    bool Grow(size_t bytes, bool wait = true, const Context& ctx = {});
    enum class Asked {
      kGranted,  // It has them at once.
      kInLine,   // It waits for them.
      kNever,    // Nothing that frees could give them: more than its line's room, or it was cut.
    };
    // Takes `bytes` more as Grow() does, for an owner that must never wait, such as an event loop.
    // In line, it waits for them without a thread until Withdraw() or its end; once they are its
    // own, `granted` is called, on whichever thread freed them and with no lock held. Its owner
    // has the budget Look() now and then meanwhile, as a waiter looks again for what has fallen
    // behind since it came. One ask at a time.
    Asked Ask(size_t bytes, std::function<void()> granted);
    // Leaves the line. True if the bytes were granted before it could.
    bool Withdraw();
    size_t held() const;

    // Its bytes are on their way, a body arriving or a reply leaving; those due soonest are the
    // slowest. They keep their least rate while `due` lies the whole `grace` from now, which is as
    // far ahead as their pace runs, and are behind once it comes nearer by more than a moment;
    // without a grace they keep no pace, and are always behind. A body that has not `begun`, none
    // of its bytes having come, holds room for nothing yet.
    void Due(Instant due, std::optional<Duration> grace = {}, bool begun = true);
    // The same for a reply that leaves: one that keeps its pace is never given up for another
    // peer's share, since its client would lose what it has taken so far.
    void Leaving(Instant due, std::optional<Duration> grace);
    // Its bytes have all come, or gone for now: it waits on its handler, as slow as it has waited
    // since.
    void Settled();
    // Its room was taken for another's.
    bool Cut() const;
    // Its handler was asked to give way to another's request; the room passes on once the lease is
    // dropped.
    bool Yielding() const;

   private:
    friend class Budget;

    Budget* const budget_;
    const std::string peer_;
    // Changed under the budget's lock; read without it too, since only a cut changes them while
    // their owner does not wait in line, and it lowers them to nothing.
    std::atomic<size_t> held_ = 0;
    std::atomic<bool> cut_ = false;
    std::atomic<bool> yielding_ = false;
    bool large_ = false;                   // Has held more than kSmall.
    std::optional<CancelContext> cutter_;  // Until it is cut or asked to give way.
    std::optional<CancelContext> asker_;
    // Its owner's to change, at any time.
    std::atomic<Instant::rep> due_ = 0;
    std::atomic<Instant::rep> behind_from_ = 0;  // When it is behind, unless it is told more.
    std::atomic<bool> begun_ = false;
    Instant::rep granted_at_ = 0;  // When it was last given room; under the budget's lock.
    std::atomic<bool> on_its_way_ = true;
    std::atomic<bool> leaving_ = false;  // A reply, rather than a body, is on its way.
    uint64_t age_ = 0;                   // Its place in the order of requests; 0 until it asks.
    Waiter* waiting_ = nullptr;          // While it waits in line.
    std::unique_ptr<Waiter> asking_;     // What it asks without waiting.
    std::list<Lease*>::iterator place_;  // Among the holders, while it holds something.
  };

 private:
  struct Waiter {
    Lease& lease;
    size_t bytes;
    bool small;
    bool wait;
    std::condition_variable wake;
    bool granted = false;
    bool ended = false;  // Its request's context is done.
    // Of one that asks without waiting: told once granted, and leaves the line then.
    std::function<void()> told;
    std::list<Waiter*>::iterator place;
  };
  using Line = std::list<Waiter*>;

  bool take(Lease& lease, size_t bytes, bool wait, const Context& ctx);
  Lease::Asked ask(Lease& lease, size_t bytes, std::function<void()> granted);
  bool withdraw(Lease& lease);
  // Takes an asking waiter out of its line; under the lock.
  void leaveLine(Waiter& waiter);
  void give(Lease& lease);
  bool fits(const Waiter& waiter) const;
  // Whether it fits once those asked to give way have.
  bool fitsSoon(const Waiter& waiter) const;
  void grant(Waiter& waiter);
  void serve();
  Waiter* next(const Line& line) const;
  bool cutFor(const Waiter& waiter);
  Lease* victimFor(const Waiter& waiter) const;
  void cut(Lease& lease);
  void askToGiveWay(Lease& lease);
  void release(Lease& lease);
  // Wakes the owners of the requests cut; after the lock.
  void wake(std::unique_lock<std::mutex>& lock);
  size_t holding(const std::string& peer) const;
  size_t largeHolding(const std::string& peer) const;
  // What of large requests' room each peer that holds or waits for some may count on.
  size_t largeShare(const Waiter& waiter) const;

  const size_t bytes_;
  // What large requests may hold together: all but the small ones' room.
  const size_t large_room_;
  const Duration patience_;
  const std::vector<std::string> crowds_;
  Clock& clock_;
  mutable std::mutex mutex_;
  size_t free_;
  size_t large_held_ = 0;
  // What those asked to give way still hold, and what of it large requests hold.
  size_t freeing_ = 0;
  size_t large_freeing_ = 0;
  // What a peer holds, and of it in large requests, and when it last gave room up, or came if it
  // has not since.
  struct Holding {
    size_t bytes = 0;
    size_t large = 0;
    uint64_t gave = 0;
  };
  std::unordered_map<std::string, Holding> peers_;  // Those that hold something.
  uint64_t turns_ = 0;                              // Of giving room up.
  std::list<Lease*> holders_;
  Line small_line_, large_line_;
  uint64_t requests_ = 0;
  std::vector<CancelContext> to_wake_;          // Owners of requests cut, not yet woken.
  std::vector<std::function<void()>> to_tell_;  // Of asks granted, not yet told.
  size_t asking_ = 0;                           // In line without waiting.
  // The one that each line's last serving stopped at, which holds up those behind it.
  Waiter* small_held_up_by_ = nullptr;
  Waiter* large_held_up_by_ = nullptr;
  bool to_serve_ = false;  // One that held up others has left.
};

}  // namespace tovak::http
