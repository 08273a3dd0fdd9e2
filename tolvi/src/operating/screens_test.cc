/*
 * Runs the whole dashboard against a fake server and checks what is on the screen and which
 * requests were made. The tests cover the reduced set of tabs in a container, tabs cut off by a
 * narrow terminal, and drawing at extreme sizes.
 */
#include "tolvi/src/operating/testing/dashboard.h"

namespace tovak::tolvi::operating {
namespace {

using enum term::KeyCode;
using testing::HasSubstr;
using testing::IsEmpty;

TEST(Dashboard, AContainerHasTwoTabsAndNeverAsksVozida) {
  Dashboard d(false);
  // A container has no third tab, so this digit selects nothing and the overview stays.
  d.open('3');
  EXPECT_EQ(d.row_with("1 Overview"), "1 Overview 2 Maintenance");
  EXPECT_THAT(d.row_with("Ctrl+C"), testing::MatchesRegex("1-2 Switch tab .* Ctrl\\+C Quit"));
  EXPECT_TRUE(d.screen.shows("Event Log"));
  EXPECT_FALSE(d.screen.shows("Network Status"));
  EXPECT_EQ(d.korvend.requests().size(), 5);

  d.click("2 Maintenance");
  d.tick();
  d.keys({'a', 'y'});
  EXPECT_THAT(d.row_with("9.0"), HasSubstr("Launcher 9.0 0123456789ab Pending"));
  EXPECT_EQ(d.korvend.requests().size(), 7);
}

TEST(Dashboard, ATabThatDoesNotFitIsStillReachedByItsDigit) {
  Dashboard d(true, 60, 40);
  EXPECT_EQ(d.row_with("1 Overview"), "1 Overview 2 Network 3 System");
  EXPECT_EQ(d.screen.find("3 System")->x, 37);
  // Digits are looked up among the visible tabs and not among the drawn areas, so the fourth works
  // though the bar has no room for it.
  d.open('4');
  EXPECT_TRUE(d.screen.shows("Maintenance window:"));
  EXPECT_THAT(d.korvend.bodies("GET /api/events"), IsEmpty());
}

TEST(Dashboard, EveryScreenSurvivesEverySize) {
  Dashboard d(true, 160, 64, term::TerminalMode::kBasic);
  const auto draw_at_all_sizes = [&] {
    for (int size : {0, 1, 7, 13, 14, 19, 24, 41, 48}) {
      for (int width : {size, 80}) {
        d.screen.reset(width, size);
        d.turn();
      }
    }
  };
  // The system tab comes last because the loop below opens its rows.
  for (char tab : {'1', '2', '4', '3'}) {
    d.open(tab);
    draw_at_all_sizes();
  }
  for (int row = 0; row < 8; ++row) {
    d.press(kEnter);
    draw_at_all_sizes();
    EXPECT_THAT(d.row_with("Esc Cancel"), HasSubstr("Ctrl+C Exit"));
    d.keys({kEsc, kDown});
  }
  EXPECT_THAT(d.changes(), IsEmpty());
}

}  // namespace
}  // namespace tovak::tolvi::operating
