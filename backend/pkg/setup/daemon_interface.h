#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "backend/pkg/state/state.h"
#include "base/error/error.h"
#include "base/sync/context.h"

namespace tovak::setup {

// How the setup service reaches the daemon that owns it. Calls come from any thread, and never with
// a lock held.
class DaemonInterface {
 public:
  virtual ~DaemonInterface() = default;

  virtual Result<void> EnterOperatingMode(
      const Context& ctx, const std::function<void(std::string_view)>& progress) = 0;
  virtual std::string GetBaseDomain() = 0;
  virtual std::string GetProcessStatus() = 0;
  virtual Result<std::string> GetScope() = 0;
  virtual state::State GetState() = 0;
  virtual bool IsAppliance() = 0;
  virtual Result<void> SetBaseDomain(const std::string& domain) = 0;
  virtual Result<void> SetScope(const std::string& scope) = 0;
  virtual Result<void> SetState(state::State state) = 0;
  virtual Result<void> StartProcess(const Context& ctx) = 0;
  virtual void StartTunnelIfRegistered(const Context& ctx, const std::string& http_address) = 0;
  virtual void StopTunnel() = 0;
  virtual void SyncSshdAuthorizedKey() = 0;
  virtual Result<void> WaitForProcessStartup(const Context& ctx) = 0;

  // The whole Authorization value for the package service; empty when there is none.
  virtual std::string PackageServiceAuthorization() = 0;
};

}  // namespace tovak::setup
