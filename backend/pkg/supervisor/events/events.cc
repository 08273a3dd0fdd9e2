#include "backend/pkg/supervisor/events/events.h"

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::supervisor {
namespace {

template <typename T>
std::vector<T> valuesOf(const Guarded<std::map<std::string, T>>& registry) {
  std::vector<T> values;
  for (auto& [key, value] : registry.Get()) values.push_back(std::move(value));
  return values;
}

void logStateSubscriber(std::string_view change, size_t total) {
  launcherlog::Info("[Supervisor] SSE subscriber {} (total: {})", change, total);
}

void logEventSubscriber(std::string_view change, size_t total) {
  launcherlog::Info("[Supervisor] Event subscriber {} (total: {})", change, total);
}

}  // namespace

Events::Events(db::Database& db, Clock& clock)
    : db_(db), clock_(clock), states_(100, logStateSubscriber), history_(100, logEventSubscriber) {}

void Events::BroadcastStateChange(const StateChangeEvent& change) {
  for (size_t missed = states_.Broadcast(change); missed > 0; missed--) {
    launcherlog::Warn("[Supervisor] SSE channel full, dropping event for {}",
                      change.component_name);
  }
}

void Events::BroadcastDownloadProgress(const DownloadProgress& progress) {
  progress_.Broadcast(progress);
}

void Events::BroadcastVersionAvailable(const AvailableVersionInfo& version) {
  launcherlog::Info("[Supervisor] Broadcasting version available: {} v{} (ready: {})",
                    version.component_name, version.semver, version.ready);
  versions_.Broadcast(version);
}

void Events::BroadcastMaintenanceEvent(const MaintenanceEvent& event) {
  maintenance_.Broadcast(event);
}

void Events::PersistAndBroadcastEvent(SemanticEvent event) {
  Time now = clock_.Now();
  if (event.id.empty()) event.id = fmt::format("{}-{}", now.unix_nano(), event.component);
  if (event.timestamp.IsZero()) event.timestamp = now;

  auto stored = db_.GetDB().Exec(
      "INSERT INTO audit_log (action, scope, component, version, details, source, code)"
      " VALUES (?, ?, ?, '', ?, 'fsm', ?)",
      {event.message, json::NameOf(event.severity), event.component, event.details, event.code});
  if (!stored) launcherlog::Warn("[Supervisor] Failed to persist event: {}", stored.error());

  for (size_t missed = history_.Broadcast(event); missed > 0; missed--) {
    launcherlog::Warn("[Supervisor] Event channel full, dropping event for {}", event.component);
  }
}

void Events::EmitSemanticEvent(EventSeverity severity, std::string component, std::string message,
                               std::string details) {
  EmitSemanticEventWithCode(severity, std::move(component), "", std::move(message),
                            std::move(details));
}

void Events::EmitSemanticEventWithCode(EventSeverity severity, std::string component,
                                       std::string code, std::string message, std::string details) {
  PersistAndBroadcastEvent({.severity = severity,
                            .component = std::move(component),
                            .message = std::move(message),
                            .details = std::move(details),
                            .code = std::move(code)});
}

void Events::UpdateDownloadProgress(const DownloadProgress& progress) {
  downloads_.Lock()->insert_or_assign(progress.component_name, progress);
  BroadcastDownloadProgress(progress);
}

void Events::ClearDownloadProgress(const std::string& component) {
  auto entry = downloads_.Lock()->extract(component);
  DownloadProgress last = entry ? entry.mapped() : DownloadProgress{.component_name = component};
  last.speed_bps = 0;
  last.status = "complete";
  last.activity.clear();
  BroadcastDownloadProgress(last);
}

std::optional<DownloadProgress> Events::GetDownloadProgress(const std::string& component) const {
  auto downloads = downloads_.Lock();
  auto found = downloads->find(component);
  if (found == downloads->end()) return std::nullopt;
  return found->second;
}

std::vector<DownloadProgress> Events::GetAllDownloadProgress() const {
  return valuesOf(downloads_);
}

void Events::EmitDiskShortfall(const std::string& component,
                               const diskspace::ShortfallError& shortfall) {
  DiskShortfallInfo info{.component = component,
                         .dir = shortfall.dir,
                         .required_mb = shortfall.required_bytes >> 20,
                         .available_mb = shortfall.available_bytes >> 20,
                         .details = shortfall.ToError().message()};
  shortfalls_.Lock()->insert_or_assign(component, std::move(info));
}

void Events::ClearDiskShortfall(const std::string& component) {
  shortfalls_.Lock()->erase(component);
}

std::vector<DiskShortfallInfo> Events::DiskShortfalls() const { return valuesOf(shortfalls_); }

}  // namespace tovak::supervisor
