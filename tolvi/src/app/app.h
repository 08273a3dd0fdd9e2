#pragma once

#include <optional>

#include "term/buffer.h"
#include "tolvi/src/app/header.h"
#include "tolvi/src/handlers/dispatcher.h"
#include "tolvi/src/ui/kit/confetti.h"
#include "tolvi/src/ui/kit/loading_animation.h"

namespace tovak::tolvi {

// The whole console but for the terminal. One thread drives it, and none of its calls waits.
class App {
 public:
  App(ApiClient api, const Modes& modes, Clock& clock = SystemClock());

  HandlerContext& context() { return context_; }

  // Applies a bounded number, so that a flood of them starves neither input nor drawing.
  void apply_messages();
  void render(term::Buffer& frame);
  void handle_event(const term::Event& event);
  // Drives the periodic work, and ends a dashboard that was left alone.
  void tick_if_due();

 private:
  void render_confetti(term::Buffer& frame);
  void render_pointer(term::Buffer& frame) const;

  HandlerContext context_;
  Dispatcher dispatcher_;
  Instant last_tick_;
  Instant last_input_;

  ui::Header header_;
  std::optional<ui::LoadingAnimation> loading_animation_;
  std::optional<ui::confetti::System> confetti_;
  Instant confetti_moved_at_;
};

}  // namespace tovak::tolvi
