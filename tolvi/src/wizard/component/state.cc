#include "tolvi/src/wizard/component/state.h"

#include <algorithm>

namespace tovak::tolvi::wizard {
namespace {

using json::Member;

template <typename T>
const T* lookup(const std::optional<std::map<std::string, T>>& table,
                const std::optional<std::string>& name) {
  if (!table || !name) return nullptr;
  const auto entry = table->find(*name);
  return entry == table->end() ? nullptr : &entry->second;
}

const InstallMode* schema_mode(const ComponentSelectionState& state) {
  return state.schema ? lookup(state.schema->install_modes, state.mode_name()) : nullptr;
}

// The card's own demand counts only if the schema has such a profile.
std::optional<std::string> profile_of_card(const ComponentSelectionState& state) {
  const ComponentInfo* card = state.components.current();
  if (!card || !card->required_profile) return std::nullopt;
  const bool listed =
      std::ranges::count(state.profiles.items, *card->required_profile, &Profile::name) > 0;
  return listed ? card->required_profile : std::nullopt;
}

// korvend writes 0 and "" for what a schema leaves unset.
void overlay(ResourceCheckRequest& request, const auto& stated) {
  if (!stated) return;
  const auto take = []<typename T>(T& figure, const std::optional<T>& value) {
    if (value && *value != T{}) figure = *value;
  };
  if (stated->cpu) take(request.cpu_min_cores, stated->cpu->min_cores);
  if (stated->memory) take(request.memory_min_mb, stated->memory->min_mb);
  if (stated->disk) {
    take(request.disk_min_mb, stated->disk->min_mb);
    take(request.disk_path, stated->disk->path);
  }
}

template <typename Status>
Status read_status(const json::Value& value, const char* unit) {
  using Count = decltype(Status::available);
  const auto count = [&](std::string_view key) {
    const int64_t number = json::AsInt(Member(value, key)).value_or(0);
    return std::in_range<Count>(number) ? static_cast<Count>(number) : 0;
  };
  Status status{.available = count("available"), .required = count("required"), .unit = unit};
  const bool met = json::AsBool(Member(value, "met")).value_or(status.available >= status.required);
  status.sufficient = json::AsBool(Member(value, "sufficient")).value_or(met);
  return status;
}

}  // namespace

std::string ComponentSelectionState::key() const {
  return components.current() ? components.current()->key : "";
}

std::optional<std::string> ComponentSelectionState::mode_name() const {
  return modes.current() ? std::optional(modes.current()->name) : std::nullopt;
}

std::optional<std::string> ComponentSelectionState::profile_name() const {
  return profiles.current() ? std::optional(profiles.current()->name) : std::nullopt;
}

bool ComponentSelectionState::select_component(const std::optional<std::string>& key) {
  return components.select_first([&](const ComponentInfo& card) { return card.key == key; });
}

bool ComponentSelectionState::select_profile(const std::optional<std::string>& name) {
  return profiles.select_first([&](const Profile& profile) { return profile.name == name; });
}

void ComponentSelectionState::auto_set_mode() {
  const ComponentInfo* card = components.current();
  if (!card || !card->mode) return;
  if (modes.select_first([&](const InstallMode& mode) { return mode.name == card->mode; })) return;
  modes = {.items = {{.name = *card->mode, .requires_token = card->requires_token}}};
}

std::optional<size_t> ComponentSelectionState::selectable_neighbor_index(bool forward) const {
  size_t index = components.selected;
  for (size_t tries = components.items.size(); tries > 0; --tries) {
    index = step_index(index, components.items.size(), forward);
    if (components.items[index].selectable) return index;
  }
  return std::nullopt;
}

const ProvisioningData* ComponentSelectionState::current_provisioning() const {
  const auto plan = provisioning.find(key());
  return components.current() && plan != provisioning.end() ? &plan->second : nullptr;
}

bool ComponentSelectionState::awaits_token() const {
  return components.current() && components.current()->requires_token && !current_provisioning();
}

std::optional<std::string> ComponentSelectionState::pinned_version() const {
  const ProvisioningData* plan = current_provisioning();
  return plan && key() == "ovix" ? plan->version : std::nullopt;
}

bool ComponentSelectionState::busy() const {
  return metadata_loading || downloading || schema_loading || resources_checking ||
         cluster_fetching();
}

std::optional<ComponentFocus> ComponentSelectionState::active_subcontrol() const {
  const ComponentInfo* card = components.current();
  if (!card || !card->selectable || busy() || error) return std::nullopt;
  if (awaits_token()) return ComponentFocus::kTokenInput;
  if (!metadata) return std::nullopt;
  if (!download_complete) return ComponentFocus::kDownload;
  if (profiles.items.empty() || is_profile_locked()) return std::nullopt;
  return ComponentFocus::kProfiles;
}

bool ComponentSelectionState::is_profile_locked() const {
  const InstallMode* mode = schema_mode(*this);
  return profile_of_card(*this) || (mode && mode->required_profile);
}

std::optional<std::string> ComponentSelectionState::get_mode_target_profile() const {
  if (auto name = profile_of_card(*this)) return name;
  const InstallMode* mode = schema_mode(*this);
  if (!mode) return std::nullopt;
  return mode->required_profile ? mode->required_profile : mode->default_profile;
}

ResourceCheckRequest ComponentSelectionState::requirements() const {
  ResourceCheckRequest request;
  if (!schema) return request;
  overlay(request, schema->resource_requirements);
  if (const Profile* profile = lookup(schema->profiles, profile_name())) {
    overlay(request, profile->resource_overrides);
  }
  return request;
}

bool ComponentSelectionState::needs_certificate() const {
  if (!schema || !schema->parameters || mode_name() == kProvisionedMode) return false;
  const bool mode_open =
      !modes.current() && schema->install_modes && schema->install_modes->size() > 1;
  return !mode_open && std::ranges::any_of(*schema->parameters, [](const json::Value& parameter) {
    const json::Value& source = Member(parameter, "populate_with");
    return json::AsString(Member(source, "custom_ui")) == "certificate_generator";
  });
}

bool ComponentSelectionState::complete() const {
  const ComponentInfo* card = components.current();
  return card && card->selectable && !awaits_token() &&
         (profiles.items.empty() || profiles.current()) && download_complete &&
         (resources || resource_check_failed);
}

void ComponentSelectionState::adopt_downloaded_identity() {
  if (!metadata || !download_progress || !download_progress->complete) return;
  const auto adopt = [](auto& known, const std::optional<std::string>& reported) {
    if (reported && !reported->empty()) known = *reported;
  };
  adopt(metadata->version, download_progress->version);
  adopt(metadata->sha256, download_progress->sha256);
  adopt(metadata->docker_digest, download_progress->docker_digest);
}

void ComponentSelectionState::discard_resources() {
  resources_checking.end();
  resources.reset();
  if (std::exchange(resource_check_failed, false)) error.reset();
}

void ComponentSelectionState::discard_package() {
  discard_resources();
  token_input.set_text("");
  token_error.reset();
  provisioning_phase = ProvisioningPhase::kIdle;
  metadata_loading.end();
  metadata.reset();
  downloading.end();
  download_progress.reset();
  download_complete = false;
  schema_loading.end();
  schema.reset();
  profiles = {.horizontal = true};
  error.reset();
}

void ComponentSelectionState::reset() {
  discard_package();
  modes = {};
  pending_component.reset();
  reset_confirm_open = false;
}

std::optional<ResourceValidationResult> parse_resource_validation(const json::Value& value) {
  if (auto strict = json::FromValueStrict<ResourceValidationResult>(value)) return *strict;
  for (std::string_view resource : {"cpu", "memory", "disk"}) {
    if (!Member(value, resource).is_object()) return std::nullopt;
  }
  ResourceValidationResult result{
      .cpu = read_status<CpuResourceStatus>(Member(value, "cpu"), "cores"),
      .memory = read_status<MemoryResourceStatus>(Member(value, "memory"), "MB"),
      .disk = {read_status<MemoryResourceStatus>(Member(value, "disk"), "MB")}};
  const bool each = result.cpu.sufficient && result.memory.sufficient && result.disk.sufficient;
  const bool passed = json::AsBool(Member(value, "passed")).value_or(each);
  result.all_sufficient = json::AsBool(Member(value, "all_sufficient")).value_or(passed);
  return result;
}

}  // namespace tovak::tolvi::wizard
