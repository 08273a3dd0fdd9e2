// Finding a component's state machine, and what can be asked of it.

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::supervisor {

// Puts the main machine ahead of those of the sub-components. While there is no main machine, the
// list holds just theirs.
std::vector<ComponentFSM*> Supervisor::machines() const {
  std::vector<ComponentFSM*> all = sub_components_.GetFSMs();
  // The lock ends with this initializer, yet the pointer goes on to the caller, so a machine must
  // stay in place for as long as someone may hold it.
  if (ComponentFSM* main = supervision_.Lock()->main.get()) all.insert(all.begin(), main);
  return all;
}

ComponentFSM* Supervisor::GetComponentFSM(const std::string& component) const {
  ComponentFSM* main = supervision_.Lock()->main.get();
  // Compares with the name that the machine carries, not with the settings. Until that machine
  // exists, the main component's name is looked up among the sub-components and finds nothing.
  return main && main->GetName() == component ? main : sub_components_.GetFSM(component);
}

void Supervisor::EmitEvent(const std::string& component, Event event) {
  launcherlog::Debug("[Supervisor] EmitEvent: {} for {}", event.type, component);
  if (ComponentFSM* fsm = GetComponentFSM(component)) {
    fsm->SendEvent(std::move(event));
  } else {
    launcherlog::Warn("[Supervisor] Unknown component: {}, dropping event {}", component,
                      event.type);
  }
}

Result<void> Supervisor::CanRestart(const std::string& component) const {
  ComponentFSM* fsm = GetComponentFSM(component);
  if (!fsm) return Fail(Error(kErrRestartNotPossible), "{} is not installed", component);
  // State and verdict come from a single call, so the message names the state in which the restart
  // was refused.
  auto [state, accepted] = fsm->Accepts(EventType::kRestartRequested);
  if (!accepted) return Fail(Error(kErrRestartNotPossible), "{} is {}", component, state);
  return {};
}

Result<void> Supervisor::RequestRestart(const std::string& component) {
  // Success means that the event was queued. The component may leave this state before its machine
  // takes the event.
  TRY(CanRestart(component));
  EmitEvent(component, {.type = EventType::kRestartRequested});
  return {};
}

State Supervisor::GetComponentState(const std::string& component) const {
  ComponentFSM* fsm = GetComponentFSM(component);
  return fsm ? fsm->GetState() : State::kNotInstalled;
}

bool Supervisor::IsMainComponentRunning() const {
  return GetComponentState(GetMainComponentName()) == State::kRunning;
}

bool Supervisor::AnyComponentUpgrading() const {
  return std::ranges::any_of(machines(),
                             [](auto* fsm) { return fsm->GetState() == State::kUpgrading; });
}

std::vector<ComponentStatus> Supervisor::GetAllComponentStatus() const {
  std::vector<ComponentStatus> all{
      {.name = GetMainComponentName(), .display_name = GetMainDisplayName(), .type = "main"}};
  for (const auto& [name, config] : sub_components_.GetConfigs()) {
    all.push_back({.name = name,
                   .type = "subcomponent",
                   .version = config.version,
                   .env_from_main = config.env_from_main,
                   .on_demand = config.IsOnDemand()});
  }

  for (ComponentStatus& status : all) {
    // The installed version wins over the declared one. With nothing installed, a sub-component
    // shows its declared version and the main component shows none.
    if (auto installed = installer_.GetInstalledVersion(status.name); !installed.empty())
      status.version = installed;
    const ComponentFSM* fsm = GetComponentFSM(status.name);
    if (!fsm) continue;
    // Describe below gets this same reading, so the details match the reported state even if the
    // machine moves on meanwhile.
    status.state = fsm->GetState();
    // The main component's downloads are upgrades in the background, and no part of what it does.
    status.activity = status.type == "main" ? fsm->GetActivity() : fsm->GetActivityOrProgress();
    fsm->Describe(status, status.state);
  }
  return all;
}

ComponentsStatusResponse Supervisor::GetFullComponentStatus() const {
  // The parts are collected one after another, so a change in between can show in one and not in
  // another.
  ComponentsStatusResponse status{.components = GetAllComponentStatus(),
                                  .downloads = events_.GetAllDownloadProgress(),
                                  .disk_shortfalls = events_.DiskShortfalls()};
  if (auto available = versions_.GetAvailableVersion()) {
    status.available_version = {GetMainComponentName(), available->docker_digest, available->semver,
                                available->ready};
  }
  return status;
}

}  // namespace tovak::supervisor
