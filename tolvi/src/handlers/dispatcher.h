#pragma once

#include <array>
#include <memory>

#include "tolvi/src/handlers/screens.h"

namespace tovak::tolvi {

// Applies what concerns the whole application, and hands the rest to the current mode.
class Dispatcher {
 public:
  Dispatcher(HandlerContext& ctx, const Modes& modes);

  // The only way by which the result of a task enters the state.
  void handle_message(AppMessage message);

  void handle_key(term::Key key);
  void handle_mouse(const term::Mouse& mouse);
  void paste_into_active_input(std::string_view text);

  Screens& screens() { return *screens_[std::to_underlying(app_.mode)]; }
  bool importing_file() const;

 private:
  std::optional<UnavailableService> missing_service(const AppMessage& message) const;
  void enter_service_unavailable(UnavailableService service);
  void try_paste_clipboard();

  void enter_stage(DaemonStatus status);
  void store(WebUiAddress address);
  void on_tick();

  HandlerContext& ctx_;
  AppState& app_;
  std::array<std::unique_ptr<Screens>, 3> screens_;  // By Stage.
};

}  // namespace tovak::tolvi
