// Launch: korvend installs what the saved progress names, and the dashboard takes over.

#pragma once

#include "tolvi/src/wizard/wizard.h"

namespace tovak::tolvi::wizard::launch {

extern const Step kStep;

void handle_message(Wizard& wizard, LaunchSummaryLoaded loaded);
void handle_message(Wizard& wizard, LaunchSummaryFailed failed);
void handle_message(Wizard& wizard, LaunchLine line);
void handle_message(Wizard& wizard, LaunchComplete);
void handle_message(Wizard& wizard, const LaunchFailed& failed);

void render_launch_step(term::Buffer& frame, term::Rect area, Wizard& wizard);

}  // namespace tovak::tolvi::wizard::launch
