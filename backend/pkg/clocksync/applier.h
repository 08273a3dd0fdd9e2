// The ways of stepping the wall clock.

#pragma once

#include <string>
#include <string_view>

#include "base/http/client.h"
#include "base/sync/context.h"

namespace tovak::clocksync {

class Applier {
 public:
  virtual ~Applier() = default;

  // Moves the wall clock by `offset`, counted from this moment.
  virtual Result<void> Apply(const Context& ctx, Duration offset) = 0;
  // Tells the clock's owner that the clock was found in sync.
  virtual Result<void> Heartbeat(const Context& ctx) = 0;
  virtual std::string_view Name() const = 0;
  // Whether Apply has the right to succeed.
  virtual bool Privileged() const = 0;
};

// Whether this process has CAP_SYS_TIME, and the same from the text of /proc/self/status.
bool HasSysTimeCapability();
bool parseCapEff(std::string_view status);

// In a container korvend sets the clock itself.
class DirectApplier final : public Applier {
 public:
  Result<void> Apply(const Context& ctx, Duration offset) override;
  Result<void> Heartbeat(const Context&) override { return {}; }
  std::string_view Name() const override { return "clock_settime"; }
  bool Privileged() const override { return HasSysTimeCapability(); }
};

// On an appliance vozida does. Each call also renews the lease under which vozida keeps the
// system's own time daemon stopped.
class VozidaClockApplier final : public Applier {
 public:
  // An empty path is the default one.
  explicit VozidaClockApplier(const std::string& socket_path, Clock& clock = SystemClock());

  Result<void> Apply(const Context& ctx, Duration offset) override;
  Result<void> Heartbeat(const Context& ctx) override;
  std::string_view Name() const override { return "vozida"; }
  bool Privileged() const override { return true; }

 private:
  Result<void> post(const Context& ctx, const json::Value& body) const;

  const http::Client client_;
  Clock& clock_;
};

}  // namespace tovak::clocksync
