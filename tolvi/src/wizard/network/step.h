// Outbound Connectivity. The step saves nothing: korvend stores the answers that pass its test.

#pragma once

#include "tolvi/src/wizard/wizard.h"

namespace tovak::tolvi::wizard::network {

extern const Step kStep;

void handle_message(Wizard& wizard, ConnectivityTested result);
void handle_message(Wizard& wizard, const TenantChecked& tenant);
void handle_message(Wizard& wizard, RemoteAccessStatusLoaded registration);
void handle_message(Wizard& wizard, RemoteAccessResetDone result);

void render_network_step(term::Buffer& frame, term::Rect area, Wizard& wizard);

}  // namespace tovak::tolvi::wizard::network
