#include "base/json/value.h"
#include "base/testing/testing.h"
#include "term/testing/canvas.h"
#include "tolvi/src/ui/kit/confetti.h"
#include "tolvi/src/ui/kit/loading_animation.h"
#include "tolvi/src/ui/kit/theme.h"

namespace tovak::tolvi::ui {
namespace {

constexpr Instant kStart{1h};

std::optional<LoadingAnimation> parse(std::string_view frames) {
  return LoadingAnimation::parse(
      fmt::format(R"({{"canvas": {{"width": 4, "height": 2}}, "frames": [{}]}})", frames), kStart);
}

TEST(LoadingAnimation, BuiltInOnesTurnAboveTheStatus) {
  for (TerminalMode mode : {TerminalMode::kFullColor, TerminalMode::kBasic}) {
    Canvas canvas(80, 26, mode);
    std::optional<LoadingAnimation> animation;
    render_loading_screen(canvas, canvas.area(), animation, "Waiting", kStart);
    ASSERT_TRUE(animation);
    EXPECT_EQ(canvas.find("Waiting"), Rect(36, 25, 7, 1));
    EXPECT_TRUE(canvas.shows(by_mode("⣿", "@")));

    const Buffer first = canvas;
    render_loading_screen(canvas, canvas.area(), animation, "Waiting", kStart + 133ms);
    int changed = 0;
    for (int i = 0; i < 80 * 26; ++i)
      changed += canvas.at(i % 80, i / 80) != first.at(i % 80, i / 80);
    EXPECT_GT(changed, 0);

    render_loading_screen(canvas, {0, 0, 80, 5}, animation, "Hidden", kStart);
    EXPECT_FALSE(canvas.shows("Hidden"));
  }
}

TEST(LoadingAnimation, ShadesByBrightnessAndSkipsMalformedColours) {
  const std::string colors = json::Dump(
      R"({"+0,+0": "#A0A0A0", "1,0": "#9f9f9f", "2,0": "#fffffg", "3,0,0": "#ffffff", "3": "#ffffff"})");
  Canvas canvas(30, 6);
  const auto animation = parse(fmt::format(
      R"({{"duration": 0, "content": ["äbcde"], "colors": {{"foreground": {}}}}})", colors));
  ASSERT_TRUE(animation);
  animation->draw(canvas, canvas.area(), "");
  EXPECT_EQ(canvas.find("äbcd "), Rect(13, 1, 5, 1));
  EXPECT_EQ(canvas.cell_of("ä").foreground(), rgb(0x78b9d2));
  EXPECT_EQ(canvas.cell_of("b").foreground(), theme::info_color());
  EXPECT_EQ(canvas.cell_of("c").foreground(), rgb(0x14324b));
  EXPECT_EQ(canvas.cell_of("d").foreground(), rgb(0x14324b));
  EXPECT_EQ(animation->current().duration, 1ms);
}

TEST(LoadingAnimation, AdvancesOneFrameAtATimeAndLoops) {
  const ScopedMode mode;
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse(R"({"duration": "1", "content": []})"));

  auto animation =
      parse(R"({"duration": 10.9, "content": ["a"]}, {"duration": 5, "content": ["b"]})");
  for (auto [elapsed, shown] : {std::pair{9ms, "a   "}, {10ms, "b   "}, {900ms, "a   "}}) {
    animation->advance(kStart + elapsed);
    EXPECT_EQ(animation->current().rows[0].text(), shown);
  }
}

TEST(Confetti, BurstsFromTheMiddleAndFallsOut) {
  const ScopedMode mode;
  confetti::System system{confetti::spawn(80), 80, 24};
  ASSERT_EQ(system.particles.size(), 75u);
  for (const auto& particle : system.particles) EXPECT_NEAR(particle.x, 40, 10);
  for (int step = 0; step < 30; ++step) system.update();
  EXPECT_TRUE(system.particles.empty());
}

TEST(Confetti, SparesTheLastRowAndColumn) {
  Canvas canvas(3, 2);
  confetti::render(canvas, canvas.area(),
                   {{{"a", kRed, 1.9, 0.9}, {"b", kRed, 2, 0}, {"c", kRed, 0, 1}}, 3, 2});
  EXPECT_EQ(canvas.text(), " a\n");
}

}  // namespace
}  // namespace tovak::tolvi::ui
