// The burst that celebrates a launch.

#pragma once

#include <string_view>
#include <vector>

#include "term/buffer.h"

namespace tovak::tolvi::ui::confetti {

// Positions are in cells from the field's top left corner, speeds in cells per second.
struct Particle {
  std::string_view glyph;
  term::Color color;
  double x = 0, y = 0;
  double vx = 0, vy = 0;
};

struct System {
  std::vector<Particle> particles;
  int width = 0, height = 0;  // Of the field; the owner may change them at any time.

  // Drops the particles that have left the field, and moves the others on by 1/30 s.
  void update();
};

// Particles thrown from the middle of a field's top edge.
std::vector<Particle> spawn(int width);

void render(term::Buffer& frame, term::Rect area, const System& system);

}  // namespace tovak::tolvi::ui::confetti
