// What the shell and the three modes share. Each mode keeps the rest of its state to itself.

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time/time.h"
#include "term/input.h"
#include "term/widgets.h"
#include "tolvi/src/api/error.h"
#include "tolvi/src/api/structs/status.h"
#include "tolvi/src/state/file_import_modal.h"

namespace tovak::tolvi {

// Only the event loop's thread touches it.
struct AppState {
  Stage mode = Stage::kTovakWizard;
  bool is_appliance = false;
  bool quit_requested = false;

  std::optional<std::string> error_message;  // The banner; the next key or click removes it.
  term::SpinnerState spinner;
  std::optional<term::Mouse> mouse_position;  // Where the terminal has no pointer of its own.
  FileImportState file_import;

  // The loading screen.
  bool startup_loading = true;
  std::optional<std::string> status_message;
  std::optional<UnavailableService> awaited_service;
  bool recheck_scheduled = false;

  std::optional<std::string> web_ui_address;  // A URL. While there is none, the tick asks for it.
  std::optional<Instant> web_ui_fetched_at;
  bool web_ui_local_only = false;

  // These two come with the web console's address until the System tab has loaded its own.
  std::string timezone;
  uint16_t ssh_port = 0;  // 0 when unknown.
  bool system_config_loaded = false;

  // Ends the loading screen: the mode's first screen is ready.
  void finish_loading();
  // Has the next tick ask for the web console's address again, as after a network change.
  void forget_web_ui_address();

  std::optional<std::string> web_ui_host() const;
  // How to reach a web console that is closed to the network.
  std::string web_ui_ssh_tunnel_command() const;
};

}  // namespace tovak::tolvi
