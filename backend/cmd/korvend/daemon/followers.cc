#include "backend/cmd/korvend/daemon/followers.h"

namespace tovak::daemon {

Followers::Follower::Follower(Followers& followers, Topics topics)
    : followers_(followers), topics_(topics) {
  std::lock_guard lock(followers_.mutex_);
  followers_.followers_.insert(this);
  if (followers_.current_) give(*followers_.current_);
}

Followers::Follower::~Follower() {
  std::lock_guard lock(followers_.mutex_);
  followers_.followers_.erase(this);
}

std::optional<Feeds> Followers::Follower::Take() {
  auto waiting = waiting_.Lock();
  if (waiting->empty()) return std::nullopt;
  Feeds feeds = std::move(waiting->front());
  waiting->pop_front();
  return feeds;
}

// The queues come before the status, so that a change between the two is told twice rather than
// not at all. While the supervisor admits its streams no change comes.
void Followers::Follower::give(supervisor::Supervisor& supervisor) {
  supervisor::Events& events = supervisor.events();
  Feeds feeds;
  if (topics_.components) {
    feeds.states = events.SubscribeStateChanges();
    feeds.downloads = events.SubscribeDownloadProgress();
    feeds.versions = events.SubscribeVersionAvailable();
  }
  if (topics_.history) feeds.history = events.SubscribeEvents();
  if (topics_.maintenance) feeds.maintenance = events.SubscribeMaintenanceEvents();
  if (topics_.components) feeds.status = supervisor.GetFullComponentStatus();
  waiting_.Lock()->push_back(std::move(feeds));
  handed_.Fire();
}

void Followers::Admit(supervisor::Supervisor& supervisor) {
  std::lock_guard lock(mutex_);
  current_ = &supervisor;
  for (Follower* follower : followers_) follower->give(supervisor);
}

void Followers::Retire() {
  std::lock_guard lock(mutex_);
  current_ = nullptr;
}

}  // namespace tovak::daemon
