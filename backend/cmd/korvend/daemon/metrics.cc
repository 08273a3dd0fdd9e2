#include "backend/cmd/korvend/daemon/metrics.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"

namespace tovak::daemon {
namespace {

constexpr Duration kSampleInterval = 10s;
constexpr Duration kDownsampleInterval = 60s;
constexpr Duration kCleanupInterval = 10min;
constexpr Duration kUpstreamRetryDelays[] = {10s, 30s, 60s};

}  // namespace

Metrics::Metrics(std::unique_ptr<metrics::Store> store, db::Database& db, Clock& clock)
    : db_(db),
      clock_(clock),
      store_(std::move(store)),
      collector_(*store_, kSampleInterval, clock),
      scheduler_(*store_, kDownsampleInterval, kCleanupInterval, clock) {}

void Metrics::configureMetricsFromWizard() {
  if (tryConfigureMetricsUpstream()) return;
  tasks_.Go([this](const Context& ctx) {
    for (Duration delay : kUpstreamRetryDelays) {
      if (!ctx.Sleep(delay, clock_) || tryConfigureMetricsUpstream()) return;
    }
    launcherlog::Warn(
        "[Metrics] Upstream not configured after retries; network classification unavailable "
        "until restart");
  });
}

bool Metrics::tryConfigureMetricsUpstream() {
  const auto outbound = setup::GetOutboundConnectivity(db_);
  if (!outbound) {
    launcherlog::Debug("[Metrics] Outbound connectivity not available yet: {}", outbound.error());
    return false;
  }
  if (outbound->upstream.empty()) return false;
  collector_.SetUpstream(outbound->upstream);
  launcherlog::Info("[Metrics] Configured upstream: {}", outbound->upstream);
  return true;
}

void Metrics::Start() {
  collector_.Start();
  scheduler_.Start();
}

void Metrics::Close() {
  tasks_.Stop();
  collector_.Stop();
  scheduler_.Stop();
  (void)store_->Close();
}

}  // namespace tovak::daemon
