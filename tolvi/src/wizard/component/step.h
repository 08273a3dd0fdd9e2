// Component Selection. Choosing a card starts a chain: join plan, package metadata, download,
// schema, profile, resource check. It runs on while another step is shown.

#pragma once

#include "tolvi/src/wizard/wizard.h"

namespace tovak::tolvi::wizard::component {

extern const Step kStep;

void load_components(Wizard& wizard);
// Starts the chain for the selected card.
void on_component_selected(Wizard& wizard);
// The next action of the control that has the focus. After a failure, that is another attempt.
void advance_flow(Wizard& wizard);
void start_download(Wizard& wizard);
void check_resources(Wizard& wizard);
// Has korvend forget the selected card's join plan.
void reset_provisioning(Wizard& wizard);

void handle_message(Wizard& wizard, ComponentsLoaded loaded);
void handle_message(Wizard& wizard, ComponentsFailed);
void handle_message(Wizard& wizard, ClusterConfigLoaded loaded);
void handle_message(Wizard& wizard, ClusterConfigFailed failed);
void handle_message(Wizard& wizard, ProvisioningRestored restored);
void handle_message(Wizard& wizard, const ProvisioningReset& reset);
void handle_message(Wizard& wizard, MetadataLoaded loaded);
void handle_message(Wizard& wizard, MetadataFailed failed);
void handle_message(Wizard& wizard, DownloadProgressed event);
void handle_message(Wizard& wizard, DownloadFinished);
void handle_message(Wizard& wizard, const DownloadFailed& failed);
void handle_message(Wizard& wizard, SchemaLoaded loaded);
void handle_message(Wizard& wizard, const SchemaFailed& failed);
void handle_message(Wizard& wizard, ResourcesChecked checked);
void handle_message(Wizard& wizard, const ResourcesCheckFailed& failed);

void render_component_step(term::Buffer& frame, term::Rect area, Wizard& wizard);

}  // namespace tovak::tolvi::wizard::component
