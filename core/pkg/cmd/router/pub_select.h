// Handing a connection from one thread to exactly one other.

#pragma once

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/net/conn.h"
#include "base/sync/guarded.h"
#include "base/sync/signal.h"

namespace tovak::router {

// Calling it takes the connection over. Whoever receives one calls it once.
using ConnHolder = std::function<std::unique_ptr<net::Conn>()>;

struct NamedConnHolder {
  std::string name;
  ConnHolder conn;
  Time published_at;
};

// A queue without room: a value passes only to a receiver that is waiting for it.
class HandOff {
 public:
  // A value that was delivered is returned even if the context has ended meanwhile, so a connection
  // is never left without an owner.
  Result<NamedConnHolder> Receive(const Context& ctx);

  bool HasReceiver() const { return !waiting_.Lock()->empty(); }
  // False when nobody waits.
  bool TryDeliver(const NamedConnHolder& value);

 private:
  struct Receiver {
    std::optional<NamedConnHolder> value;
    Signal served;
  };

  Guarded<std::list<Receiver*>> waiting_;
};

using Queue = std::shared_ptr<HandOff>;

// What PubSelect answers. kTaken + k means that the receiver of subs[k] has the value.
enum : int { kContextDone, kChanged, kTaken };

inline constexpr size_t kMaxOffers = 64;

// Offers `value` to the first kMaxOffers queues until one takes it, `change` fires or `ctx` is
// done. Of several that could happen at once, one does, chosen at random.
int PubSelect(const NamedConnHolder& value, const Context& ctx, const Signal& change,
              std::span<const Queue> subs);

}  // namespace tovak::router
