#include "tolvi/src/wizard/resume.h"

#include "tolvi/src/wizard/progress.h"

namespace tovak::tolvi::wizard::resume {
namespace {

std::string read_base_domain(const Task& task) {
  auto settings = task.api.get<json::Value>(task, "/api/operations/connectivity");
  return settings ? json::AsString(json::Member(*settings, "base_domain")).value_or("") : "";
}

ComponentFocus resumed_focus(const ComponentSelectionState& state) {
  if (state.profiles.current()) return ComponentFocus::kProfiles;
  if (!state.components.current()) return ComponentFocus::kComponents;
  if (state.download_complete) {
    return state.profiles.items.empty() ? ComponentFocus::kDone : ComponentFocus::kProfiles;
  }
  if (state.metadata) return ComponentFocus::kDownload;
  return state.awaits_token() ? ComponentFocus::kTokenInput : ComponentFocus::kComponents;
}

void apply_connectivity(Wizard& wizard, const StoredWizard& stored) {
  ConnectivityState& state = wizard.connectivity;
  if (!stored.base_domain.empty()) state.services_domain = stored.base_domain;
  if (stored.connectivity) state.apply_proxy_settings(*stored.connectivity);
  if (stored.os_config && state.proxy_url_input.trimmed().empty()) {
    const OsProxyConfig& proxy = stored.os_config->proxy;
    state.proxy_url_input.set_text(proxy.https.empty() ? proxy.http : proxy.https);
  }
  if (!stored.tenant) return;
  state.set_tenant_domain(stored.tenant->tenant_domain);
  if (stored.tenant->available && stored.tenant->tenant_domain) {
    wizard.remote_access.tenant_domain = stored.tenant->tenant_domain;
  }
}

void apply_tovak_wizard_state(Wizard& wizard, const StoredWizard& stored) {
  if (stored.components) {
    wizard.component.components.items = *stored.components;
    wizard.component.components_loading.end();
  }
  if (stored.progress) {
    // What the web console has withdrawn since the last look must not linger here.
    wizard.clear_component();
    wizard.component.provisioning.clear();
    load_wizard_progress(wizard, *stored.progress);
  }
  apply_connectivity(wizard, stored);
  wizard.current_step = wizard.resume_step();
  wizard.component.focus = resumed_focus(wizard.component);
}

}  // namespace

StoredWizard read_stored_wizard(const Task& task, bool is_appliance) {
  const ApiClient& api = task.api;
  auto [progress, connectivity, tenant, os_config, base_domain] =
      task.join([&] { return api.get_wizard_state(task); },
                [&] { return api.get_connectivity(task); }, [&] { return api.check_tenant(task); },
                [&] { return is_appliance ? api.get_os_config(task) : OsConfig{}; },
                [&] { return read_base_domain(task); });
  // What is on offer depends on the tenant check, so the list is asked for last.
  return {std::move(progress),  std::move(connectivity), std::move(tenant),
          std::move(os_config), std::move(base_domain),  api.get_components(task)};
}

void load_tovak_wizard_state(Wizard& wizard) {
  wizard.queue.then([is_appliance = wizard.app.is_appliance](const Task& task) {
    task.post(WizardStateLoaded{read_stored_wizard(task, is_appliance)});
  });
}

void handle_message(Wizard& wizard, const WizardStateLoaded& loaded) {
  std::optional<std::string>& banner = wizard.app.error_message;
  if (!loaded.stored.progress) banner = failure_message(loaded.stored.progress);
  if (!banner) banner = failure_message(loaded.stored.components);

  apply_tovak_wizard_state(wizard, loaded.stored);
  wizard.on_step_enter();
  wizard.app.finish_loading();
}

void handle_message(Wizard& wizard, const WizardStateReloaded& reloaded) {
  if (wizard.handoff_view != HandoffView::kMonitor) return;
  apply_tovak_wizard_state(wizard, reloaded.stored);
}

}  // namespace tovak::tolvi::wizard::resume
