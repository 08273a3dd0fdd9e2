#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "backend/cmd/corrin/output_relay.h"

namespace tovak::corrin {

// Keeps one vozida running, unless CORRIN_SUPERVISE_VOZIDA says that something else does. Its
// functions are for one thread.
class VozidaManager {
 public:
  // Members of `tovak_gid` may use vozida's socket. Once `shutting_down` is set, a vozida that
  // ends is left so.
  VozidaManager(std::optional<gid_t> tovak_gid, const std::atomic<bool>& shutting_down,
                os::RotatingFile& console, Clock& clock);

  // Installs a staged vozida, starts it and waits until it answers. Failures are only logged: a
  // korvend without vozida can still be reached, and repair it.
  void Start();
  // Likewise, in place of the one that runs, without staging.
  Result<void> Restart();
  // No respawn follows, not even one that was already due.
  void Stop();

 private:
  Result<void> spawn();
  Result<void> spawnLocked();
  void watch(const Context& ctx, const std::shared_ptr<os::Process>& process);
  bool supersededLocked(const std::shared_ptr<os::Process>& process) const;
  Result<void> waitReady();
  void chownSocket() const;

  const std::optional<gid_t> tovak_gid_;
  const std::atomic<bool>& shutting_down_;
  Clock& clock_;
  OutputRelay console_;

  std::mutex mutex_;
  std::shared_ptr<os::Process> current_;  // Null once stopped.

  TaskGroup watchers_;
};

}  // namespace tovak::corrin
