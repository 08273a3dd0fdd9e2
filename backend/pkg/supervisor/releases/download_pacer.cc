#include "backend/pkg/supervisor/releases/download_pacer.h"

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::supervisor {

bool DownloadPacer::AllowDownloadAttempt(const std::string& component) const {
  if (backoff_.Allow(component)) return true;
  launcherlog::Info(
      "[Supervisor] Skipping {} download attempt: backing off after {}+ consecutive failures "
      "(retrying hourly)",
      component, backoff_.Threshold());
  return false;
}

void DownloadPacer::RecordDownloadFailure(const std::string& component,
                                          const std::string& version) {
  auto [failures, at_threshold] = backoff_.RecordFailure(component);
  launcherlog::Warn("[Supervisor] {} download cycle failed ({} consecutive)", component, failures);
  if (!at_threshold) return;
  events_.EmitSemanticEvent(
      EventSeverity::kError, component,
      fmt::format("{} download failing repeatedly; retrying hourly", component),
      fmt::format("version={} consecutive_failures={}", version, failures));
}

void DownloadPacer::RecordDownloadSuccess(const std::string& component,
                                          const std::string& version) {
  auto [failures, at_threshold] = backoff_.RecordSuccess(component);
  if (!at_threshold) return;
  events_.EmitSemanticEvent(
      EventSeverity::kInfo, component, fmt::format("{} download recovered", component),
      fmt::format("version={} succeeded_after_failures={}", version, failures));
}

}  // namespace tovak::supervisor
