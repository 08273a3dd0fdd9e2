/*
 * Drives the pickers through their public state and handlers: first the search and its effect on
 * the selection, then mouse events against a picker drawn on a canvas. The expected names depend
 * on the order of the built-in lists.
 */
#include "tolvi/src/ui/picker/picker.h"

#include <gmock/gmock.h>

#include "term/testing/canvas.h"

namespace tovak::tolvi {
namespace {

using testing::ElementsAre;

TEST(Picker, SearchIgnoresCaseAndBlanksAndKeepsThePosition) {
  LocalizationState zones;
  // Europe/Berlin. The search below leaves seven entries, so the position is cut to 6, Asia/Tokyo.
  zones.list.selected = 18;
  zones.list_focused = false;
  zones.paste(" ASIA ");
  EXPECT_EQ(zones.selected_timezone(), "Asia/Tokyo");
  zones.handle_key(U'x');
  EXPECT_EQ(zones.selected_timezone(), std::nullopt);

  KeyboardState layouts;
  layouts.paste("dropped while the list has the focus");
  layouts.list_focused = false;
  layouts.paste("us");
  EXPECT_THAT(layouts.list.items,
              ElementsAre("us English (US)", "at Austrian", "ru Russian", "by Belarusian"));
  EXPECT_TRUE(layouts.select_layout_code("ru"));
  // "de German" exists but does not contain "us"; the failed call leaves "ru" selected.
  EXPECT_FALSE(layouts.select_layout_code("de"));
  EXPECT_EQ(layouts.selected_layout_code(), "ru");
}

TEST(Picker, TheMouseHitsTheRowsOfAScrolledList) {
  // The input takes rows 0 to 2 and the list 3 to 12, with eight entries on rows 4 to 11. Centring
  // entry 19 puts entry 15 on row 4.
  term::Canvas canvas(40, 13);
  LocalizationState zones;
  zones.list.selected = 19;
  ui::render_timezone_picker(canvas, canvas.area(), zones);
  const auto send = [&](term::MouseKind kind, int row) {
    return zones.handle_mouse({kind, term::MouseButton::kLeft, 5, row});
  };

  EXPECT_TRUE(send(term::MouseKind::kDown, 1));
  EXPECT_FALSE(zones.list_focused);
  EXPECT_TRUE(send(term::MouseKind::kDown, 4));
  EXPECT_EQ(zones.selected_timezone(), "Australia/Melbourne");
  EXPECT_TRUE(zones.list_focused);
  EXPECT_FALSE(send(term::MouseKind::kScrollUp, 1));
  EXPECT_TRUE(send(term::MouseKind::kScrollUp, 4));
  EXPECT_EQ(zones.selected_timezone(), "Asia/Tokyo");
}

}  // namespace
}  // namespace tovak::tolvi
