// The second step's model: the chosen card, and how far its preparation has come.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tolvi/src/framework/controllers.h"
#include "tolvi/src/ui/kit/page.h"
#include "tolvi/src/wizard/request.h"

namespace tovak::tolvi::wizard {

// The installation mode of a component that joins a cluster.
inline constexpr std::string_view kProvisionedMode = "provisioned";

enum class ComponentFocus : uint8_t {
  kComponents,
  kTokenInput,
  kDownload,
  kProfiles,
  kDone,  // The card has nothing left to pick.
};

// Of the chosen component's join plan.
enum class ProvisioningPhase : uint8_t { kIdle, kFetching, kFetched };

// All but the confirmation's two buttons lie on the page.
struct ComponentHitMap {
  ui::Viewport viewport;
  std::vector<term::Rect> component_rows, profile_rows;
  term::Rect download_button, join_button, reset_link;
  term::Rect reset_cancel, reset_confirm;
};

struct ResourceCheckRequest {
  uint32_t cpu_min_cores = 2;
  uint32_t memory_min_mb = 4096;
  uint32_t disk_min_mb = 2048;
  std::string disk_path;  // Empty leaves the choice to korvend.

  static constexpr auto kFields =
      json::Fields(json::Field("cpu_min_cores", &ResourceCheckRequest::cpu_min_cores),
                   json::Field("memory_min_mb", &ResourceCheckRequest::memory_min_mb),
                   json::Field("disk_min_mb", &ResourceCheckRequest::disk_min_mb),
                   json::Field("disk_path", &ResourceCheckRequest::disk_path));
};

struct ComponentSelectionState {
  Request components_loading;
  SelectableList<ComponentInfo> components;
  std::optional<std::string> pending_component;  // To select once the list arrives.
  SelectableList<InstallMode> modes;

  TextInput token_input;
  std::optional<std::string> token_error;
  ProvisioningPhase provisioning_phase = ProvisioningPhase::kIdle;
  std::map<std::string, ProvisioningData> provisioning;  // By component key.
  bool reset_confirm_open = false;

  // These describe the chosen card, and are filled in this order.
  Request metadata_loading;
  std::optional<PackageMetadata> metadata;
  Request downloading;
  std::optional<DownloadProgress> download_progress;
  bool download_complete = false;  // The package is in korvend's cache.
  Request schema_loading;
  std::optional<ComponentSchema> schema;
  SelectableList<Profile> profiles{.horizontal = true};
  Request resources_checking;
  std::optional<ResourceValidationResult> resources;
  bool resource_check_failed = false;  // The request did; too small a machine is a result.
  std::optional<std::string> error;

  ComponentFocus focus = ComponentFocus::kComponents;
  ComponentHitMap hit_map;

  // Empty, or none, without a selection.
  std::string key() const;
  std::optional<std::string> mode_name() const;
  std::optional<std::string> profile_name() const;

  // Both return false, and change nothing, when there is no such entry.
  bool select_component(const std::optional<std::string>& key);
  bool select_profile(const std::optional<std::string>& name);
  // Selects the mode that the chosen card prescribes, if it does.
  void auto_set_mode();
  std::optional<size_t> selectable_neighbor_index(bool forward) const;

  const ProvisioningData* current_provisioning() const;
  bool awaits_token() const;
  bool cluster_fetching() const { return provisioning_phase == ProvisioningPhase::kFetching; }
  std::optional<std::string> pinned_version() const;

  bool busy() const;
  // The control that the chosen card offers now.
  std::optional<ComponentFocus> active_subcontrol() const;
  bool is_profile_locked() const;
  std::optional<std::string> get_mode_target_profile() const;
  ResourceCheckRequest requirements() const;
  bool needs_certificate() const;
  bool complete() const;

  // Makes the metadata name what was really downloaded.
  void adopt_downloaded_identity();

  // Each forgets more than the one before, and ends the requests for what it forgets. The list,
  // its selection, the focus and the join plans outlast all three.
  void discard_resources();
  void discard_package();
  void reset();
};

// The entries of a schema's table by name, each named after its key.
template <typename T>
std::vector<T> named_entries(const std::map<std::string, T>& table) {
  std::vector<T> entries;
  for (const auto& [name, entry] : table) entries.emplace_back(entry).name = name;
  return entries;
}

// Reads a check's reply, and also the looser form in which korvend stores one.
std::optional<ResourceValidationResult> parse_resource_validation(const json::Value& value);

}  // namespace tovak::tolvi::wizard
