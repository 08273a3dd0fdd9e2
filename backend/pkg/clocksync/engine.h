// Keeps the wall clock close to the cloud's, or only reports how far it is off.

#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backend/pkg/clocksync/applier.h"
#include "backend/pkg/clocksync/client.h"
#include "base/sync/guarded.h"

namespace tovak::clocksync {

struct Config {
  bool enabled = false;  // The clock may be stepped.
  std::string mode_label = enabled ? "on" : "off";
  Duration interval = 15min;
  Duration step_threshold = 2s;      // Below this the clock is in sync.
  Duration confirm_bound = 1h;       // From this on, a second measurement must agree,
  Duration confirm_agreement = 30s;  // to within this.
  Client::Options measurement;

  // By the LAUNCHER_CLOCK_* variables. Under Kubernetes the clock is the node's and never stepped.
  static Config FromEnvironment();
};

enum class Outcome { kError, kTopNode, kInSync, kStepped, kWouldStep, kUnprivileged, kUnconfirmed };

constexpr auto JsonNames(Outcome) {
  using enum Outcome;
  return json::Names<Outcome>({{kError, "error"},
                               {kTopNode, "top_node"},
                               {kInSync, "in_sync"},
                               {kStepped, "stepped"},
                               {kWouldStep, "would_step"},
                               {kUnprivileged, "unprivileged"},
                               {kUnconfirmed, "unconfirmed"}});
}

// Of the last finished sync. Times are RFC 3339 in the local zone.
struct Status {
  std::string mode;
  std::string source;
  std::string dial_target;
  std::string last_check;
  std::optional<Outcome> last_result;
  std::string last_error;
  double offset_seconds = 0;  // Positive when the local clock is behind.
  int64_t rtt_millis = 0;
  bool claimed_time_tls = false;
  std::string last_step;  // The only field that outlives its sync.
  bool privileged = false;

  static constexpr auto kFields = json::Fields(
      json::Field("mode", &Status::mode), json::Field("source", &Status::source).OmitEmpty(),
      json::Field("dial_target", &Status::dial_target).OmitEmpty(),
      json::Field("last_check", &Status::last_check).OmitEmpty(),
      json::Field("last_result", &Status::last_result).OmitEmpty(),
      json::Field("last_error", &Status::last_error).OmitEmpty(),
      json::Field("offset_seconds", &Status::offset_seconds),
      json::Field("rtt_ms", &Status::rtt_millis),
      json::Field("claimed_time_tls", &Status::claimed_time_tls).OmitEmpty(),
      json::Field("last_step", &Status::last_step).OmitEmpty(),
      json::Field("privileged", &Status::privileged));
};

// Safe for any thread.
class Engine {
 public:
  // Asked at the start of every sync.
  using SourceFunc = std::function<Result<Source>()>;

  Engine(Config config, SourceFunc source, std::unique_ptr<Applier> applier,
         Clock& clock = SystemClock());

  // Syncs at once and then every interval, until the context is done.
  void Run(const Context& ctx);
  // Syncs take turns.
  clocksync::Status SyncNow(const Context& ctx);
  // Never waits for a sync.
  clocksync::Status Status() const { return status_.Get(); }

 private:
  // These fill in `status` as they go.
  Outcome cycle(const Context& ctx, clocksync::Status& status);
  Outcome confirmAndStep(const Context& ctx, const Client& client, Duration offset,
                         clocksync::Status& status);
  Outcome step(const Context& ctx, Duration offset, clocksync::Status& status);
  void heartbeat(const Context& ctx);

  const Config config_;
  const SourceFunc source_;
  const std::unique_ptr<Applier> applier_;
  Clock& clock_;
  std::mutex sync_mutex_;
  Guarded<clocksync::Status> status_;
};

// The daemon's engine: set up by the environment, following the connectivity in `db`, and stepping
// through vozida on an appliance and by itself elsewhere.
std::unique_ptr<Engine> NewEngine(db::Database& db, bool appliance,
                                  const std::string& vozida_socket);

}  // namespace tovak::clocksync
