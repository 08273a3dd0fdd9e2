/*
 * Draws the kit's widgets into small off-screen canvases and compares the characters, colours and
 * returned rectangles with exact values. One test runs a table of widgets through many small areas
 * to catch drawing outside them; the others fix the layout of one widget or a few related ones.
 * Tests that draw several times into one canvas check a drawing's cells before the next one covers
 * them.
 */
#include "tolvi/src/ui/kit/kit.h"

#include "base/testing/testing.h"
#include "term/testing/canvas.h"

namespace tovak::tolvi::ui {
namespace {

using ::testing::ElementsAre;

// In this mode the widgets draw plain ASCII, such as + and - for borders, so the expected rows
// below can be read as they stand.
constexpr TerminalMode kBasic = TerminalMode::kBasic;

// Every widget that takes an area.
const std::function<void(Buffer&, Rect)> kWidgets[] = {
    [](Buffer& f, Rect a) { render_alert(f, a, AlertKind::kError, "a message of some length"); },
    [](Buffer& f, Rect a) { render_alert_with_title(f, a, AlertKind::kWarning, "Title", "Text"); },
    [](Buffer& f, Rect a) { render_button_ex(f, a, "Continue", {.focused = true}); },
    [](Buffer& f, Rect a) { render_loading_block(f, a, {7}); },
    [](Buffer& f, Rect a) { render_progress(f, a, "Download", true, 0.4); },
    [](Buffer& f, Rect a) { render_stepper(f, a, 5, 2, true); },
    [](Buffer& f, Rect a) { render_help_bar_styled(f, a, {{"Tab", "Next"}, {"Esc", "Back"}}); },
    [](Buffer& f, Rect a) { render_area_header(f, a, "general", 3, true, true); },
    [](Buffer& f, Rect a) { render_accordion_header(f, a, "Advanced", "(2)", true, true); },
    [](Buffer& f, Rect a) { render_checkbox(f, a, "Enabled", true, true); },
    [](Buffer& f, Rect a) { render_radio_group(f, a, {{"A", "a"}, {"B", ""}}, 0, true, 1); },
    [](Buffer& f, Rect a) { render_expandable_radio_card(f, a, "A", "a", true, true, 3); },
    [](Buffer& f, Rect a) {
      render_descriptive_radio_grid(f, a, {{"A", "a"}, {"B", ""}}, 0, false);
    },
    [](Buffer& f, Rect a) { render_select_field(f, a, {"one"}, 0, true, false); },
    [](Buffer& f, Rect a) { render_selectable_list(f, a, {"a rather long item", "b"}, 0, 0); },
    [](Buffer& f, Rect a) {
      render_textarea_input_ex(f, a, "Key", TextArea("secret"),
                               {.focused = true, .error = "wrong", .badge = Badge{"Show"}});
    },
};

// Widths start at 0 because a layout can squeeze a widget to nothing; even then it may neither
// crash nor touch a neighbour's cells.
TEST(Kit, WidgetsStayInsideAnyAreaAndAreNeverBoldInSixteenColours) {
  for (const auto& widget : kWidgets) {
    for (int width : {0, 1, 2, 3, 9, 10, 16}) {
      for (int height = 0; height <= 5; ++height) {
        Canvas canvas(20, 9, kBasic);
        // The largest area, 16 by 5 at (2, 2), ends before column 18 and row 7, so at least two
        // free columns and rows remain on each side to show a stray write.
        const Rect area(2, 2, width, height);
        widget(canvas, area);
        for (int i = 0; i < 20 * 9; ++i) {
          const Cell& cell = canvas.at(i % 20, i / 20);
          // Whole cells are compared, so a stray colour or attribute fails as well as a stray
          // character.
          ASSERT_TRUE(area.contains(i % 20, i / 20) || cell == Cell()) << canvas.text();
          ASSERT_FALSE(cell.attributes() & kBold) << canvas.text();
        }
      }
    }
  }
}

// The line break in the message becomes a space, and the single line of text sits in the middle of
// the five rows.
TEST(Kit, Alerts) {
  Canvas canvas(14, 5, kBasic);
  render_alert(canvas, canvas.area(), AlertKind::kError, "no\nroute");
  EXPECT_THAT(canvas.rows(), ElementsAre("+------------+", "|            |", "| x no route |",
                                         "|            |", "+------------+"));
  // Cell (1, 1) is a blank one inside the border, so this shows that the background fills the box
  // and not just the text.
  EXPECT_EQ(canvas.at(1, 1).background(), theme::error_bg());

  // Even empty texts need 4 rows. Ten letters without a space at width 8 raise that to 7, so a
  // long word is counted over several rows.
  EXPECT_EQ(alert_with_title_height_needed("", "", "", 40), 4);
  EXPECT_EQ(alert_with_title_height_needed("x", "T", "abcdefghij", 8), 7);
  EXPECT_EQ(alert_with_title_height_needed("x", "T", "aaa bbb ccc", 11), 5);
}

// The modal's width follows the screen's between limits: 56 of 80 columns, no less than 40 on a
// screen of 50, no more than 80 on one of 200, and the whole screen when that has only 20.
TEST(Kit, ModalsAreCentredAndClipped) {
  for (auto [screen, modal] : {std::pair{80, 56}, {50, 40}, {200, 80}, {20, 20}}) {
    Canvas canvas(screen, 24);
    // The result is the room inside the border, hence one column further in and two narrower: on
    // 80 columns it starts at 13 and is 54 wide.
    EXPECT_EQ(render_modal(canvas, "Title", 3), Rect((screen - modal) / 2 + 1, 9, modal - 2, 5));
    EXPECT_EQ(canvas.at(0, 2).background(), Color::terminal_default());
    EXPECT_EQ(canvas.at(0, 3).background(), theme::dim_bg());
  }
  Canvas canvas;
  EXPECT_EQ(render_modal_card(canvas, "Title", 3), Rect(16, 11, 48, 3));
  EXPECT_EQ(canvas.find("Title"), Rect(15, 9, 5, 1));
  Canvas low(80, 8);
  // With 8 rows the card gives up its title and its side padding, and returns two rows of the
  // three asked for. Columns 13 to 66 are the full inside of an 80-column modal.
  EXPECT_EQ(render_modal_card(low, "Title", 3), Rect(13, 3, 54, 2));
  EXPECT_FALSE(low.shows("Title"));
}

// The last case sets two flags that pull apart: disabled wins over focused. A primary button
// without focus needs accent_when_idle to keep its accent.
TEST(Kit, ButtonBorder) {
  Canvas canvas(10, 3);
  const std::pair<ButtonLook, Color> cases[] = {
      {{.focused = true}, theme::primary()},
      {{.primary = true, .accent_when_idle = true}, theme::primary()},
      {{.primary = true}, theme::divider_color()},
      {{.disabled = true, .focused = true}, theme::divider_color()},
  };
  for (const auto& [look, border] : cases) {
    render_button_ex(canvas, canvas.area(), "OK", look);
    EXPECT_EQ(canvas.at(0, 0).foreground(), border);
  }
}

// The bar stops at twelve full cells while the label still says 123%. The label's 7 characters
// leave 5 cells over, 2 to the left and 3 to the right.
TEST(Kit, ProgressClampsTheBarButNotTheFigure) {
  Canvas canvas(12, 2);
  render_progress(canvas, canvas.area(), "A", true, 1.234);
  EXPECT_THAT(canvas.rows(), ElementsAre("████████████", "██A: 123%███"));
}

// Steps count from 1 and their marks stand 17 columns apart, from column 6. Column 57 is therefore
// step 4, the current one, and 74 is step 5, still to come.
TEST(Kit, Stepper) {
  Canvas canvas(80, 3, kBasic);
  render_stepper(canvas, canvas.area(), 5, 4, true);
  EXPECT_EQ(canvas.row(1),
            "      *   ===========  *   ===========  *   ===========  *   ===========  *");
  EXPECT_EQ(canvas.at(57, 1).foreground(), theme::primary());
  EXPECT_EQ(canvas.at(74, 1).foreground(), theme::divider_color());
  render_stepper(canvas, canvas.area(), 5, 5, true);
  // The last step takes the success colour on becoming current, not the primary colour that step 4
  // had.
  EXPECT_EQ(canvas.at(74, 1).foreground(), theme::success_color());
}

// The existing hint is recognised by its key: "Ctrl+C" with the text "Quit" is enough to keep a
// second one out.
TEST(Kit, ApplianceHelpIsAddedOnce) {
  EXPECT_EQ(ensure_appliance_help({}, false), KeyHints());
  EXPECT_EQ(ensure_appliance_help({{"Ctrl+C", "Quit"}}, true).size(), 1u);
  EXPECT_THAT(ensure_appliance_help({}, true), ElementsAre(KeyHint{"Ctrl+C", "Exit tolvi"}));
}

TEST(Kit, ControlsReportWhereTheyDrew) {
  Canvas canvas(42, 10);
  const Rect area = canvas.area();
  const std::vector<RadioOption> options = {{"A", ""}, {"B", "with text"}, {"C", ""}};
  // A card has 3 rows, or 4 with a description, and a blank row follows it. The third starts at
  // row 9 of 10, so its area is cut to the one row that is visible.
  EXPECT_THAT(render_radio_group(canvas, area, options, 0, false, 0),
              ElementsAre(Rect(0, 0, 42, 3), Rect(0, 4, 42, 4), Rect(0, 9, 42, 1)));
  // Two columns of 20 with a gap of 2 fill the 42; the third option opens a new row at 4.
  EXPECT_THAT(render_descriptive_radio_grid(canvas, area, options, 0, false),
              ElementsAre(Rect(0, 0, 20, 4), Rect(22, 0, 20, 4), Rect(0, 4, 20, 4)));
  EXPECT_THAT(render_inline_radio_group(canvas, area, "IP", {"v4", "v6"}, 1, true),
              ElementsAre(Rect(4, 0, 7, 1), Rect(13, 0, 7, 1)));
  EXPECT_EQ(render_expandable_radio_card(canvas, area, "A", "a", true, true, 3), Rect(3, 3, 36, 3));
  // A collapsed card returns an area without size but with a position, so callers have to test for
  // emptiness and not compare with Rect().
  EXPECT_EQ(render_expandable_radio_card(canvas, area, "A", "a", true, false, 3), Rect(1, 3, 0, 0));
  EXPECT_EQ(render_accordion_header(canvas, area, "A", {}, true, false), Rect(0, 3, 42, 7));
  EXPECT_EQ(render_accordion_header(canvas, area, "A", {}, false, false), Rect());
}

// The border leaves ten columns and three rows. An item of exactly ten characters stays whole,
// while a longer one ends in dots within the same ten. The umlauts take two bytes each, so a cut
// counted in bytes would show here.
TEST(Kit, ListScrollsAndShortens) {
  Canvas canvas(12, 5, kBasic);
  const std::vector<std::string> items = {"hidden", "ääääääääääääää", "0123456789"};
  EXPECT_EQ(render_selectable_list(canvas, canvas.area(), items, 2, 1).size(), 2u);
  EXPECT_EQ(canvas.row(1), "|äääääää...|");
  EXPECT_EQ(canvas.cell_of("0123456789").background(), kCyan);
  // A selection and an offset beyond the end draw no items and return no areas.
  EXPECT_EQ(render_selectable_list(canvas, canvas.area(), items, 99, 99), HitList());
}

// The four letters of the text are five bytes and give four stars, so masking counts characters.
// The look is both valid and in error, and the error decides the border's colour.
TEST(Kit, InputMasksItsTextAndPlacesBadgeAndError) {
  Canvas canvas(14, 3, kBasic);
  const InputLook look{
      .focused = true, .masked = true, .valid = true, .error = "short", .badge = Badge{"Show"}};
  EXPECT_EQ(render_textarea_input_ex(canvas, canvas.area(), "Key", TextArea("päss"), look),
            Rect(7, 0, 6, 1));
  EXPECT_THAT(canvas.rows(), ElementsAre("+Key--- Show +", "|****        |", "+short-------+"));
  EXPECT_EQ(canvas.at(0, 0).foreground(), theme::error_color());
  EXPECT_TRUE(canvas.at(1, 1).attributes() & kReverse);
  // "Secret" and the padded badge, 6 columns each, would fill the 12 between the corners without a
  // gap, so the badge is left out.
  EXPECT_EQ(render_textarea_input_ex(canvas, canvas.area(), "Secret", TextArea(), look),
            std::nullopt);
}

}  // namespace
}  // namespace tovak::tolvi::ui
