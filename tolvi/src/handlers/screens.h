#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "term/buffer.h"
#include "term/input.h"
#include "tolvi/src/handlers/context.h"

namespace tovak::tolvi {

// The screens of one mode, with their state. It lives as long as the program; all but
// abandon_requests is called only while its mode is the current one.
class Screens {
 public:
  virtual ~Screens() = default;

  // korvend has reported this mode's stage, perhaps not for the first time. The loading screen
  // stays until AppState::finish_loading is called, here or when a message arrives.
  virtual void on_enter() = 0;
  // A service has gone, and replies may never be delivered: clear every in-progress flag.
  virtual void abandon_requests() {}
  // Four times a second, unless a service is awaited.
  virtual void on_tick() {}
  virtual void handle_message(ModeMessage message) = 0;

  // Input does not get here while the loading screen is shown, nor keys and the mouse while the
  // file import is open. Control+c and Control+v never do.
  virtual void handle_key(term::Key key) = 0;
  virtual void handle_mouse(const term::Mouse& mouse) = 0;
  // From the terminal, the clipboard or an imported file. A change counts as a typed edit.
  virtual void paste_into_active_input(std::string_view /*text*/) {}

  // Draws below the header and the banner, and records the areas that the mouse can hit.
  virtual void render(term::Buffer& frame, term::Rect body) = 0;
  // Whether confetti is due.
  virtual bool celebrating() const { return false; }
};

using ScreensFactory = std::function<std::unique_ptr<Screens>(HandlerContext&)>;

struct Modes {
  ScreensFactory os_setup, wizard, operating;
};

}  // namespace tovak::tolvi
