#include "tolvi/src/ui/kit/confetti.h"

#include <random>

#include "base/text/text.h"
#include "term/mode.h"

namespace tovak::tolvi::ui::confetti {
namespace {

using namespace term;

constexpr int kParticles = 75;
constexpr double kGravity = 50;
constexpr double kStep = 1.0 / 30;

constexpr Color kRichColors[] = {rgb(0xa864fd), rgb(0x29cdff), rgb(0x78ff44), rgb(0xff718d),
                                 rgb(0xfdff6a)};
constexpr Color kNamedColors[] = {kMagenta, kCyan, kGreen, kRed, kYellow};
constexpr std::string_view kBlockGlyphs[] = {"█", "▓", "▒", "░", "▄", "▀"};
constexpr std::string_view kAsciiGlyphs[] = {"#", "%", "+", "~", ".", "*"};

template <typename T, size_t N>
T sample(const T (&choices)[N], std::mt19937_64& random) {
  return choices[std::uniform_int_distribution<size_t>(0, N - 1)(random)];
}

}  // namespace

std::vector<Particle> spawn(int width) {
  std::mt19937_64 random(std::random_device{}());
  const auto between = [&random](double low, double high) {
    return std::uniform_real_distribution(low, high)(random);
  };
  std::vector<Particle> particles(kParticles);
  for (Particle& particle : particles) {
    particle.color = sample(full_color() ? kRichColors : kNamedColors, random);
    particle.glyph = sample(full_color() ? kBlockGlyphs : kAsciiGlyphs, random);
    particle.x = between(0.375, 0.625) * width;
    particle.vx = between(-50, 50);
    particle.vy = between(0, 50);
  }
  return particles;
}

void System::update() {
  std::erase_if(particles, [this](const Particle& particle) {
    return particle.x < 0 || particle.x > width || particle.y > height;
  });
  for (Particle& particle : particles) {
    particle.vy += kGravity * kStep;
    particle.x += particle.vx * kStep;
    particle.y += particle.vy * kStep;
  }
}

void render(Buffer& frame, Rect area, const System& system) {
  const Rect field =
      Rect(0, 0, system.width - 1, system.height - 1).intersect({0, 0, area.width, area.height});
  for (const Particle& particle : system.particles) {
    const int column = text::ClampCast<int>(particle.x);
    const int row = text::ClampCast<int>(particle.y);
    if (field.contains(column, row)) {
      frame.print(area.x + column, area.y + row, particle.glyph, particle.color);
    }
  }
}

}  // namespace tovak::tolvi::ui::confetti
