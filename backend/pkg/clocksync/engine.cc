#include "backend/pkg/clocksync/engine.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/env.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::clocksync {
namespace {

bool InKubernetes() { return !os::Getenv("KUBERNETES_SERVICE_HOST").empty(); }

// The most negative duration has no opposite.
Duration absDuration(Duration duration) {
  return duration == Duration::min() ? Duration::max() : std::chrono::abs(duration);
}

std::string localTime(Time time) {
  const Zone zone = Zone::Local();
  if (zone.ToCivil(time).utc_offset == 0) return time.Rfc3339Nano();
  return zone.Format("%E4Y-%m-%dT%H:%M:%E*S%Ez", time);
}

void record(const Sample& sample, Status& status) {
  status.offset_seconds = Seconds(sample.offset);
  status.rtt_millis = sample.round_trip / 1ms;
  status.claimed_time_tls = sample.claimed_time_tls;
}

}  // namespace

Config Config::FromEnvironment() {
  Config config{.enabled = text::EqualFold(os::Getenv("LAUNCHER_CLOCK_SYNC"), "on")};
  if (config.enabled && InKubernetes()) {
    launcherlog::Info(
        "[ClockSync] Kubernetes detected; clock stepping forced off (measurement continues)");
    config.enabled = false;
    config.mode_label = "off (kubernetes)";
  }
  constexpr char kInterval[] = "LAUNCHER_CLOCK_INTERVAL";
  if (const std::string setting = os::Getenv(kInterval); !setting.empty()) {
    if (auto interval = ParseDuration(setting); !interval) {
      launcherlog::Warn("[ClockSync] invalid {}={}: {}", kInterval, text::Quote(setting),
                        interval.error());
    } else if (*interval > 0s) {
      config.interval = *interval;
    }
  }
  config.measurement.insecure = text::EqualFold(os::Getenv("LAUNCHER_CLOCK_TLS_INSECURE"), "true");
  return config;
}

Engine::Engine(Config config, SourceFunc source, std::unique_ptr<Applier> applier, Clock& clock)
    : config_(std::move(config)),
      source_(std::move(source)),
      applier_(std::move(applier)),
      clock_(clock),
      status_({.mode = config_.mode_label}) {}

void Engine::Run(const Context& ctx) {
  SyncNow(ctx);
  for (Ticker tick(clock_, config_.interval); tick.Wait(ctx);) SyncNow(ctx);
}

Status Engine::SyncNow(const Context& ctx) {
  std::lock_guard turn(sync_mutex_);
  clocksync::Status status{.mode = config_.mode_label,
                           .last_step = Status().last_step,
                           .privileged = applier_->Privileged()};
  status.last_result = cycle(ctx, status);
  status.last_check = localTime(clock_.Now());
  status_.Set(status);
  return status;
}

Outcome Engine::cycle(const Context& ctx, clocksync::Status& status) {
  auto source = source_();
  if (!source) {
    status.last_error = source.error().message();
    launcherlog::Warn("[ClockSync] {}", source.error());
    return Outcome::kError;
  }
  if (source->top_node) return Outcome::kTopNode;
  status.source = source->server_name;
  status.dial_target = source->dial_url;

  const Client client(*source, config_.measurement, clock_);
  auto sample = client.Measure(ctx);
  if (!sample) {
    status.last_error = sample.error().message();
    launcherlog::Warn("[ClockSync] measurement against {} failed: {}", status.source,
                      sample.error());
    return Outcome::kError;
  }
  record(*sample, status);

  const Duration distance = absDuration(sample->offset);
  if (distance < config_.step_threshold) {
    if (config_.enabled && status.privileged) heartbeat(ctx);
    return Outcome::kInSync;
  }
  return distance < config_.confirm_bound ? step(ctx, sample->offset, status)
                                          : confirmAndStep(ctx, client, sample->offset, status);
}

Outcome Engine::confirmAndStep(const Context& ctx, const Client& client, Duration offset,
                               clocksync::Status& status) {
  auto second = client.Measure(ctx);
  if (!second) {
    status.last_error =
        fmt::format("confirming large offset ({:.0f}s): {}", Seconds(offset), second.error());
    return Outcome::kError;
  }
  // The signs are compared first, so that the difference cannot overflow.
  const bool confirmed = absDuration(second->offset) >= config_.confirm_bound &&
                         (second->offset > 0s) == (offset > 0s) &&
                         absDuration(second->offset - offset) <= config_.confirm_agreement;
  if (!confirmed) {
    status.last_error = fmt::format("large offset {:.0f}s not confirmed (second burst: {:.0f}s)",
                                    Seconds(offset), Seconds(second->offset));
    launcherlog::Warn("[ClockSync] {}", status.last_error);
    return Outcome::kUnconfirmed;
  }
  record(*second, status);
  return step(ctx, second->offset, status);
}

Outcome Engine::step(const Context& ctx, Duration offset, clocksync::Status& status) {
  const double seconds = Seconds(offset);
  if (!config_.enabled) {
    launcherlog::Info("[ClockSync] clock offset {:.1f}s vs {} (stepping disabled)", seconds,
                      status.source);
    return Outcome::kWouldStep;
  }
  if (!status.privileged) {
    launcherlog::Warn(
        "[ClockSync] clock offset {:.1f}s vs {} but CAP_SYS_TIME is missing — cannot step (was the "
        "container started with --cap-add=SYS_TIME?)",
        seconds, status.source);
    return Outcome::kUnprivileged;
  }
  if (auto applied = applier_->Apply(ctx, offset); !applied) {
    status.last_error = fmt::format("applying step of {:.1f}s via {}: {}", seconds,
                                    applier_->Name(), applied.error());
    launcherlog::Error("[ClockSync] {}", status.last_error);
    return Outcome::kError;
  }
  status.last_step = localTime(clock_.Now());
  launcherlog::Info("[ClockSync] stepped clock by {:.1f}s via {} (source {})", seconds,
                    applier_->Name(), status.source);
  return Outcome::kStepped;
}

void Engine::heartbeat(const Context& ctx) {
  if (auto sent = applier_->Heartbeat(ctx); !sent) {
    launcherlog::Debug("[ClockSync] heartbeat via {} failed: {}", applier_->Name(), sent.error());
  }
}

std::unique_ptr<Engine> NewEngine(db::Database& db, bool appliance,
                                  const std::string& vozida_socket) {
  std::unique_ptr<Applier> applier;
  if (appliance) {
    applier = std::make_unique<VozidaClockApplier>(vozida_socket);
  } else {
    applier = std::make_unique<DirectApplier>();
  }
  return std::make_unique<Engine>(
      Config::FromEnvironment(), [&db] { return ClockSource(db); }, std::move(applier));
}

}  // namespace tovak::clocksync
