#pragma once

#include "base/error/error.h"
#include "base/sync/signal.h"

namespace tovak::daemon {

// How an update asks for the process to end. Safe for any thread.
class RestartSignals {
 public:
  void SignalSelfUpdate() {
    restart_notify_.Fire();
    self_update_.Fire();
  }

  Result<void> SignalApplianceCoreUpdate() {
    restart_notify_.Fire();
    if (appliance_core_update_.Fire()) return {};
    return Fail("appliance-core update signal not accepted; a restart is already in progress");
  }

  // For the process entry.
  const Signal& SelfUpdateChan() const { return self_update_; }
  const Signal& ApplianceCoreUpdateChan() const { return appliance_core_update_; }
  // For the event streams: fired by either update.
  const Signal& RestartNotify() const { return restart_notify_; }

 private:
  Signal self_update_;
  Signal appliance_core_update_;
  Signal restart_notify_;
};

}  // namespace tovak::daemon
