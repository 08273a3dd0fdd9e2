// The animation shown while tolvi waits for its services.

#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/time/time.h"
#include "term/text.h"

namespace tovak::tolvi::ui {

struct ParsedFrame {
  term::Lines rows;  // They fill the canvas.
  std::chrono::milliseconds duration;
};

class LoadingAnimation {
 public:
  // The built-in animation that suits the terminal mode, starting at `now`.
  static std::optional<LoadingAnimation> load(Instant now);
  // None for a document that is malformed or has no frames. Malformed colours are only left out.
  static std::optional<LoadingAnimation> parse(std::string_view document, Instant now);

  const ParsedFrame& current() const { return frames_[current_]; }
  // Moves on by one frame if the current one has had its time.
  void advance(Instant now);
  // The current frame, centred in `body` above the status text.
  void draw(term::Buffer& frame, term::Rect body, std::string_view status) const;

 private:
  LoadingAnimation() = default;

  std::vector<ParsedFrame> frames_;
  size_t current_ = 0;
  Instant last_change_;
  int canvas_width_ = 0, canvas_height_ = 0;
};

// The whole loading screen: blackens `body`, loads `animation` if it is absent, advances and draws.
void render_loading_screen(term::Buffer& frame, term::Rect body,
                           std::optional<LoadingAnimation>& animation, std::string_view status,
                           Instant now);

}  // namespace tovak::tolvi::ui
