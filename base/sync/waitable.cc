/*
 * Blocks a thread until one of several objects is ready. The thread puts one sleeper on the list
 * of each object, and a wake from any of them only makes it look at all of them again.
 */
#include "base/sync/waitable.h"

#include <condition_variable>
#include <optional>

namespace tovak {

struct Watchers::Sleeper {
  void Sleep() {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return woken; });
    woken = false;
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool woken = false;
};

void Watchers::Wake() {
  std::lock_guard lock(mutex_);
  for (Sleeper* sleeper : sleepers_) {
    std::lock_guard sleeper_lock(sleeper->mutex);
    // Set under the sleeper's lock and kept until Sleep() clears it, so a wake that comes before
    // the sleep is not lost.
    sleeper->woken = true;
    sleeper->wake.notify_one();
  }
}

size_t Waitable::First(std::initializer_list<const Waitable*> candidates) {
  auto first_ready = [&]() -> std::optional<size_t> {
    for (size_t i = 0; const Waitable* candidate : candidates) {
      if (candidate && candidate->Ready()) return i;
      ++i;
    }
    return std::nullopt;
  };
  auto for_each_list = [&](auto edit) {
    for (const Waitable* candidate : candidates) {
      if (Watchers* watchers = candidate ? candidate->watchers() : nullptr) {
        std::lock_guard lock(watchers->mutex_);
        edit(watchers->sleepers_);
      }
    }
  };
  auto ready = first_ready();
  if (ready) return *ready;

  // Enlisting before the next look means that no change can fall between look and sleep.
  Watchers::Sleeper sleeper;
  for_each_list([&](auto& sleepers) { sleepers.push_back(&sleeper); });
  while (!(ready = first_ready())) sleeper.Sleep();
  // The sleeper lives on this stack, so it must leave every list before returning; Wake() holds
  // the list's lock while it uses one.
  for_each_list([&](auto& sleepers) { std::erase(sleepers, &sleeper); });
  return *ready;
}

}  // namespace tovak
