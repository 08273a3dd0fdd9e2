// The open event streams, and the supervisor whose feeds they hear. A supervisor is admitted once
// its machines exist and before any of them moves, so that a stream that is open then, and one that
// is still waiting for the first supervisor, hears everything that its components do, after a
// status of where they start. A supervisor that is given up hands its streams to the next one.

#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <set>

#include "backend/pkg/supervisor/supervisor.h"
#include "base/sync/guarded.h"
#include "base/sync/signal.h"

namespace tovak::daemon {

// What a stream wants to hear.
struct Topics {
  bool components = false;  // State changes, downloads and versions, after a status.
  bool history = false;     // Semantic events.
  bool maintenance = false;
};

// The queues of one supervisor that a stream reads, for the topics that it wants. `status` is
// where the components stood when the queues were made; set for a stream of the components.
struct Feeds {
  supervisor::Subscription<supervisor::StateChangeEvent> states;
  supervisor::Subscription<supervisor::DownloadProgress> downloads;
  supervisor::Subscription<supervisor::AvailableVersionInfo> versions;
  supervisor::Subscription<supervisor::SemanticEvent> history;
  supervisor::Subscription<supervisor::MaintenanceEvent> maintenance;
  std::optional<supervisor::ComponentsStatusResponse> status;
};

// Safe for any thread.
class Followers {
 public:
  // One stream's place, for as long as the stream lasts. If a supervisor has been admitted, it
  // is given that one's feeds at once.
  class Follower {
   public:
    Follower(Followers& followers, Topics topics);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Up while feeds wait to be taken.
    const Signal& Handed() const { return handed_; }
    // The feeds of each supervisor in the order they were admitted: what the stream has of the
    // one before comes first.
    std::optional<Feeds> Take();

   private:
    friend Followers;
    void give(supervisor::Supervisor& supervisor);

    Followers& followers_;
    const Topics topics_;
    Signal handed_;
    Guarded<std::deque<Feeds>> waiting_;
  };

  // For the supervisor's own call, once its machines exist: every stream follows it from now on.
  void Admit(supervisor::Supervisor& supervisor);
  // The supervisor is being given up: until the next is admitted, no stream is given feeds.
  void Retire();

 private:
  std::mutex mutex_;
  supervisor::Supervisor* current_ = nullptr;  // Under mutex_, as is the set.
  std::set<Follower*> followers_;
};

}  // namespace tovak::daemon
