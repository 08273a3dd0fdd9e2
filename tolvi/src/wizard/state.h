// The product wizard's model. Going back and forth keeps what each step holds.

#pragma once

#include <vector>

#include "tolvi/src/wizard/certificates/state.h"
#include "tolvi/src/wizard/component/state.h"
#include "tolvi/src/wizard/configuration/state.h"
#include "tolvi/src/wizard/launch/state.h"
#include "tolvi/src/wizard/network/state.h"

namespace tovak::tolvi::wizard {

enum class WizardStep : uint8_t {
  kOutboundConnectivity,
  kComponentSelection,
  kComponentSettings,
  kCertificates,
  kLaunch,
};

std::string_view title_of(WizardStep step);

// On an appliance the setup may be finished in the web console; these replace the steps meanwhile.
enum class HandoffView : uint8_t { kOff, kChoice, kMonitor };
enum class HandoffChoice : uint8_t { kWebUi, kConsole };

struct TovakWizardState {
  bool certificates_step = false;
  WizardStep current_step = WizardStep::kOutboundConnectivity;

  ConnectivityState connectivity;
  RemoteAccessState remote_access;
  ComponentSelectionState component;
  ConfigurationState configuration;
  CertificatesState certificates;
  LaunchState launch;

  HandoffView handoff_view = HandoffView::kOff;
  std::optional<HandoffChoice> handoff_choice;  // None until the operator moves it.
  std::optional<Instant> last_handoff_poll;

  // As last drawn.
  bool fits_terminal = true;
  std::vector<term::Rect> choice_option_areas;
  std::optional<term::Rect> back_button_area;
  std::optional<term::Rect> forward_button_area;

  // The steps of this run, and a step's place among them: 0 if it is not one of them.
  std::vector<WizardStep> steps() const;
  size_t position_of(WizardStep step) const;

  // Whether the current step is complete.
  bool can_proceed() const;
  // The first step that is not complete.
  WizardStep resume_step() const;

  void update_certificates_step() { certificates_step = component.needs_certificate(); }
  // Forgets the chosen component's package, settings and certificate.
  void clear_component();
  void end_requests();
};

}  // namespace tovak::tolvi::wizard
