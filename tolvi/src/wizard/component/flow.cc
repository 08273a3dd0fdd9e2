#include "base/text/text.h"
#include "tolvi/src/api/structs/cluster.h"
#include "tolvi/src/api/structs/value.h"
#include "tolvi/src/utils/arch.h"
#include "tolvi/src/wizard/component/step.h"

namespace tovak::tolvi::wizard::component {
namespace {

using enum ComponentFocus;

constexpr char kArchitecture[] = "x86_64";

// Makes the call once korvend holds the choices saved so far, since it answers by them.
template <typename Loaded, typename Failed>
TaskHandle request(Wizard& wizard, auto call) {
  return wizard.queue.then([call = std::move(call)](const Task& task) {
    auto result = call(task);
    if (!result) return task.post(Failed{report(task, result.error())});
    task.post(Loaded{*std::move(result)});
  });
}

void fetch_metadata(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  // Here, because Tab and a resumed wizard reach the token input without choosing the card.
  state.auto_set_mode();
  wizard.update_certificates_step();

  json::Value body = {{"component", state.key()}, {"arch", kArchitecture}};
  if (auto version = state.pinned_version()) body["version"] = *version;
  state.error.reset();
  state.metadata_loading.start(
      request<MetadataLoaded, MetadataFailed>(wizard, [body = std::move(body)](const Task& task) {
        return task.api.post<PackageMetadata>(task, "/api/package/metadata", body);
      }));
}

// Forwards the stream's events until one says that the package is complete.
Result<> download(const Task& task, const std::string& component, const std::string& architecture,
                  const std::optional<std::string>& version) {
  auto stream = TRY(task.api.download_package_sse(task, component, architecture, version));
  while (auto event = TRY(stream.next())) {
    if (event->error && !event->error->empty()) return Fail("{}", *event->error);
    task.post(DownloadProgressed{*event});
    if (event->complete) return {};
  }
  return Fail("Download stream ended unexpectedly");
}

// korvend picks the schema by the saved component and package.
void load_schema_and_profiles(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  state.download_complete = true;
  wizard.save_wizard_progress();
  state.schema_loading.start(
      request<SchemaLoaded, SchemaFailed>(wizard, [key = state.key()](const Task& task) {
        return task.api.get_component_schema(task, key, kArchitecture);
      }));
}

void fetch_cluster_config(const Task& task, const FetchClusterConfigRequest& request) {
  auto reply = task.api.post<ClusterConfigResponse>(task, "/api/cluster/fetch-config", request);
  if (!reply) return task.post(ClusterConfigFailed{request.component, report(task, reply.error())});
  task.post(ClusterConfigLoaded{request.component,
                                {.token = request.token,
                                 .member_name = reply->member_name,
                                 .fetched_at = reply->fetched_at,
                                 .configs = reply->configs,
                                 .version = reply->version,
                                 .key = reply->key,
                                 .cert = reply->cert}});
}

std::optional<std::string> token_problem(std::string_view token, bool card_selected) {
  if (token.empty()) return "Please enter a join token";
  const auto parts = text::Split(token, "@");
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
    return "Invalid token format. Expected: tenant@plan_id";
  }
  if (!card_selected) return "No component selected";
  return std::nullopt;
}

void submit_token(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  if (state.provisioning_phase != ProvisioningPhase::kIdle) return;
  const FetchClusterConfigRequest request{state.token_input.trimmed(), state.key()};
  state.token_error = token_problem(request.token, state.components.current());
  if (state.token_error) return;
  state.provisioning_phase = ProvisioningPhase::kFetching;
  wizard.queue.then([request](const Task& task) { fetch_cluster_config(task, request); });
}

void restore_provisioning(Wizard& wizard) {
  wizard.queue.then([key = wizard.component.key()](const Task& task) {
    auto saved = task.api.get_wizard_state(task);
    if (saved && saved->provisioning && saved->provisioning->contains(key)) {
      task.post(ProvisioningRestored{key, saved->provisioning->at(key)});
    }
  });
}

void adopt_plan(Wizard& wizard, const std::string& component, ProvisioningData plan) {
  ComponentSelectionState& state = wizard.component;
  state.provisioning[component] = std::move(plan);
  if (component != state.key()) return;
  state.provisioning_phase = ProvisioningPhase::kFetched;
  fetch_metadata(wizard);
}

void choose_selected_card(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  const ComponentInfo* card = state.components.current();
  if (!card || !card->selectable) return;
  if (state.metadata_loading || state.schema_loading || state.resources_checking) return;
  // The chain ends on the initial profile again, and the form of another one would not fit it.
  if (state.profiles.current()) {
    const auto initial = state.get_mode_target_profile().value_or(state.profiles.items[0].name);
    if (state.profile_name() != initial) wizard.configuration.clear();
  }
  state.reset();
  wizard.update_certificates_step();
  on_component_selected(wizard);
}

}  // namespace

void load_components(Wizard& wizard) {
  wizard.component.components_loading.start(wizard.ctx.spawn([](const Task& task) {
    auto list = task.api.get_components(task);
    if (list) return task.post(ComponentsLoaded{*std::move(list)});
    task.post(ShowError{user_message(list.error())});
    task.post(ComponentsFailed{});
  }));
}

void on_component_selected(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  state.auto_set_mode();
  if (!state.current_provisioning()) restore_provisioning(wizard);
  if (state.awaits_token()) {
    state.focus = kTokenInput;
    return;
  }
  if (state.components.current()->requires_token) {
    state.provisioning_phase = ProvisioningPhase::kFetched;
  }
  fetch_metadata(wizard);
}

void advance_flow(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  if (state.focus == kDownload && state.metadata && !state.download_complete) {
    start_download(wizard);
  } else if (state.focus == kComponents || state.error) {
    choose_selected_card(wizard);
  } else if (state.focus == kTokenInput) {
    submit_token(wizard);
  } else if (state.focus != kDownload) {
    check_resources(wizard);
  }
}

void start_download(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  if (!state.metadata || state.downloading || state.download_complete) return;
  state.error.reset();
  state.download_progress.reset();
  state.downloading.start(wizard.ctx.spawn(
      [key = state.key(), architecture = validate_architecture(state.metadata->architecture),
       version = state.pinned_version()](const Task& task) {
        auto done = download(task, key, architecture, version);
        if (!done) return task.post(DownloadFailed{report(task, done.error())});
        task.post(DownloadFinished{});
      }));
}

void check_resources(Wizard& wizard) {
  ComponentSelectionState& state = wizard.component;
  if (!state.schema || state.resources_checking) return;
  if (!state.profiles.items.empty() && !state.profiles.current()) return;
  state.resources_checking.start(request<ResourcesChecked, ResourcesCheckFailed>(
      wizard, [body = to_json_value(state.requirements())](const Task& task) {
        return task.api.post<ResourceValidationResult>(task, "/api/system/resources/check", body);
      }));
}

void reset_provisioning(Wizard& wizard) {
  wizard.queue.write([key = wizard.component.key()](const Task& task) -> Result<> {
    TRY(task.api.post(task, "/api/cluster/reset-provisioning", json::Value{{"component", key}}));
    task.post(ProvisioningReset{key});
    return {};
  });
}

void handle_message(Wizard& wizard, ComponentsLoaded loaded) {
  ComponentSelectionState& state = wizard.component;
  state.components_loading.end();
  state.components.items = std::move(loaded.components);
  state.select_component(std::exchange(state.pending_component, std::nullopt));
}

void handle_message(Wizard& wizard, ComponentsFailed) { wizard.component.components_loading.end(); }

void handle_message(Wizard& wizard, ClusterConfigLoaded loaded) {
  adopt_plan(wizard, loaded.component, std::move(loaded.plan));
  wizard.save_wizard_progress();
}

void handle_message(Wizard& wizard, ClusterConfigFailed failed) {
  ComponentSelectionState& state = wizard.component;
  if (failed.component != state.key() || !state.cluster_fetching()) return;
  state.provisioning_phase = ProvisioningPhase::kIdle;
  state.token_error = std::move(failed.error);
}

void handle_message(Wizard& wizard, ProvisioningRestored restored) {
  if (wizard.current_step != WizardStep::kComponentSelection) return;
  adopt_plan(wizard, restored.component, std::move(restored.plan));
}

void handle_message(Wizard& wizard, const ProvisioningReset& reset) {
  using enum WizardStateField;
  ComponentSelectionState& state = wizard.component;
  state.provisioning.erase(reset.component);
  if (reset.component != state.key()) return;
  state.discard_package();
  state.focus = kTokenInput;
  wizard.reset_wizard_fields({kValidations, kConfig, kConfigData});
  wizard.save_wizard_progress();
  // The operator may have moved on while korvend was answering.
  while (wizard.current_step > WizardStep::kComponentSelection) wizard.go_back();
}

void handle_message(Wizard& wizard, MetadataLoaded loaded) {
  ComponentSelectionState& state = wizard.component;
  state.metadata_loading.end();
  if (loaded.metadata.component != state.key()) return;
  state.metadata = std::move(loaded.metadata);
  if (state.metadata->cached) return load_schema_and_profiles(wizard);
  state.focus = kDownload;
  wizard.save_wizard_progress();
}

void handle_message(Wizard& wizard, MetadataFailed failed) {
  wizard.component.metadata_loading.end();
  wizard.component.error = std::move(failed.error);
}

void handle_message(Wizard& wizard, DownloadProgressed event) {
  wizard.component.download_progress = std::move(event.progress);
}

void handle_message(Wizard& wizard, DownloadFinished) {
  wizard.component.downloading.end();
  wizard.component.adopt_downloaded_identity();
  load_schema_and_profiles(wizard);
}

void handle_message(Wizard& wizard, const DownloadFailed& failed) {
  wizard.component.downloading.end();
  wizard.component.error = "Download failed: " + failed.error;
}

void handle_message(Wizard& wizard, SchemaLoaded loaded) {
  ComponentSelectionState& state = wizard.component;
  state.schema_loading.end();
  if (loaded.schema.component != state.key()) return;
  state.schema = std::move(loaded.schema);
  state.profiles = {.horizontal = true};
  if (state.schema->profiles) state.profiles.items = named_entries(*state.schema->profiles);
  wizard.update_certificates_step();

  const auto target = state.get_mode_target_profile();
  if (target && !state.select_profile(target)) return;
  state.focus = state.profiles.items.empty() ? kDone : kProfiles;
  if (target || state.profiles.items.size() <= 1) check_resources(wizard);
}

void handle_message(Wizard& wizard, const SchemaFailed& failed) {
  wizard.component.schema_loading.end();
  wizard.component.error = "Schema error: " + failed.error;
}

void handle_message(Wizard& wizard, ResourcesChecked checked) {
  wizard.component.discard_resources();
  wizard.component.resources = std::move(checked.result);
  wizard.save_wizard_progress();
}

void handle_message(Wizard& wizard, const ResourcesCheckFailed& failed) {
  ComponentSelectionState& state = wizard.component;
  state.resources_checking.end();
  state.resource_check_failed = true;
  state.error = "Resource check failed: " + failed.error;
}

}  // namespace tovak::tolvi::wizard::component
