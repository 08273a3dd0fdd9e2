#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/pkg/db/db.h"
#include "backend/pkg/diskspace/diskspace.h"
#include "backend/pkg/supervisor/events/feed.h"
#include "backend/pkg/supervisor/events/records.h"

namespace tovak::supervisor {

// Everything that is reported to operators: five live feeds, the stored history, and the downloads
// and disk shortfalls of the moment. Safe for any thread. Nothing here waits for a subscriber.
class Events {
 public:
  Events(db::Database& db, Clock& clock);

  // A subscriber gets what is broadcast from now on, and loses what its queue has no room for.
  Subscription<StateChangeEvent> SubscribeStateChanges() { return states_.Subscribe(); }
  Subscription<DownloadProgress> SubscribeDownloadProgress() { return progress_.Subscribe(); }
  Subscription<AvailableVersionInfo> SubscribeVersionAvailable() { return versions_.Subscribe(); }
  Subscription<MaintenanceEvent> SubscribeMaintenanceEvents() { return maintenance_.Subscribe(); }
  Subscription<SemanticEvent> SubscribeEvents() { return history_.Subscribe(); }

  void BroadcastStateChange(const StateChangeEvent& change);
  void BroadcastDownloadProgress(const DownloadProgress& progress);
  void BroadcastVersionAvailable(const AvailableVersionInfo& version);
  void BroadcastMaintenanceEvent(const MaintenanceEvent& event);

  // Supplies a missing id and time. An event that cannot be stored is still broadcast.
  void PersistAndBroadcastEvent(SemanticEvent event);
  void EmitSemanticEvent(EventSeverity severity, std::string component, std::string message,
                         std::string details = {});
  void EmitSemanticEventWithCode(EventSeverity severity, std::string component, std::string code,
                                 std::string message, std::string details);

  void UpdateDownloadProgress(const DownloadProgress& progress);
  // Broadcasts a last, "complete" record.
  void ClearDownloadProgress(const std::string& component);
  std::optional<DownloadProgress> GetDownloadProgress(const std::string& component) const;
  std::vector<DownloadProgress> GetAllDownloadProgress() const;

  // One for each component. They are not broadcast; the status lists them by component.
  void EmitDiskShortfall(const std::string& component, const diskspace::ShortfallError& shortfall);
  void ClearDiskShortfall(const std::string& component);
  std::vector<DiskShortfallInfo> DiskShortfalls() const;

 private:
  db::Database& db_;
  Clock& clock_;

  Feed<StateChangeEvent> states_;
  Feed<DownloadProgress> progress_{100};
  Feed<AvailableVersionInfo> versions_{10};
  Feed<MaintenanceEvent> maintenance_{10};
  Feed<SemanticEvent> history_;

  Guarded<std::map<std::string, DownloadProgress>> downloads_;
  Guarded<std::map<std::string, DiskShortfallInfo>> shortfalls_;
};

}  // namespace tovak::supervisor
