/*
 * Works out the wizard's step order, completeness and resets from what the step states hold. The
 * list from steps() is the base for positions, and it depends on certificates_step, a stored copy
 * of the component's answer that has to be refreshed when the component changes.
 */
#include "tolvi/src/wizard/state.h"

#include <algorithm>

namespace tovak::tolvi::wizard {

using enum WizardStep;

std::string_view title_of(WizardStep step) {
  constexpr std::string_view kTitles[] = {"Outbound Connectivity", "Component Selection",
                                          "Component Settings", "Certificates", "Launch"};
  // Indexed by the enum's value, so the titles must keep the order of WizardStep.
  return kTitles[std::to_underlying(step)];
}

std::vector<WizardStep> TovakWizardState::steps() const {
  std::vector list{kOutboundConnectivity, kComponentSelection, kComponentSettings, kLaunch};
  // Goes in before the last entry, so launch stays last and four steps become five.
  if (certificates_step) list.insert(list.end() - 1, kCertificates);
  return list;
}

size_t TovakWizardState::position_of(WizardStep step) const {
  const std::vector list = steps();
  // A step that is not found gives the list's size, which the remainder turns into 0: without
  // certificates, 4 % 4.
  return (std::ranges::find(list, step) - list.begin()) % list.size();
}

bool TovakWizardState::can_proceed() const {
  switch (current_step) {
    case kOutboundConnectivity:
      return connectivity.verified;
    case kComponentSelection:
      return component.complete();
    case kComponentSettings:
      return configuration.all_valid;
    case kCertificates:
      return certificates.validated;
    case kLaunch:
      return true;
  }
  std::unreachable();
}

WizardStep TovakWizardState::resume_step() const {
  // Ignores current_step and tests from the front, so an early gap wins over later steps that are
  // complete.
  if (!connectivity.verified) return kOutboundConnectivity;
  if (!component.download_complete || !component.resources) return kComponentSelection;
  if (!configuration.all_valid) return kComponentSettings;
  if (certificates_step && !certificates.validated) return kCertificates;
  return kLaunch;
}

void TovakWizardState::clear_component() {
  component.reset();
  component.focus = ComponentFocus::kComponents;
  configuration.clear();
  certificates.clear();
  // Has to follow the reset, because it asks the component again.
  update_certificates_step();
}

void TovakWizardState::end_requests() {
  for (Request* request :
       {&connectivity.testing, &connectivity.tenant_check, &remote_access.resetting,
        &component.components_loading, &configuration.loading, &certificates.requesting,
        &launch.summary_loading, &launch.stream}) {
    request->end();
  }
  component.discard_package();
  // The stream was ended above, so the install no longer counts as running.
  if (launch.phase == LaunchPhase::kInstalling) launch.phase = LaunchPhase::kNotStarted;
}

}  // namespace tovak::tolvi::wizard
