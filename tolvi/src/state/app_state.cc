#include "tolvi/src/state/app_state.h"

#include "base/text/text.h"

namespace tovak::tolvi {

void AppState::finish_loading() {
  startup_loading = false;
  awaited_service.reset();
  status_message.reset();
}

void AppState::forget_web_ui_address() {
  web_ui_address.reset();
  web_ui_fetched_at.reset();
}

std::optional<std::string> AppState::web_ui_host() const {
  auto url = web_ui_address ? text::Cut(*web_ui_address, "://") : std::nullopt;
  if (!url) return std::nullopt;
  std::string_view host = url->second.substr(0, url->second.find_first_of("/:"));
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

std::string AppState::web_ui_ssh_tunnel_command() const {
  std::string port = ssh_port == 0 || ssh_port == 22 ? "" : fmt::format(" -p {}", ssh_port);
  return fmt::format("ssh{} -N -L 8080:localhost:8080 tovak-admin@{}", port,
                     web_ui_host().value_or("<appliance-ip>"));
}

}  // namespace tovak::tolvi
