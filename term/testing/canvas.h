// A frame for unit tests to draw into and read back.
//
//   Canvas canvas(80, 24);
//   render_screen(canvas, canvas.area(), state);
//   EXPECT_THAT(canvas.text(), HasSubstr("Storage Selection"));
//   EXPECT_EQ(canvas.cell_of("Retry").foreground(), theme::primary());

#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "term/buffer.h"
#include "term/mode.h"

namespace tovak::term {

inline constexpr TerminalMode kAllModes[] = {TerminalMode::kFullColor, TerminalMode::kLinuxVt,
                                             TerminalMode::kBasic};

// Puts the process into a terminal mode for a scope.
class ScopedMode {
 public:
  explicit ScopedMode(TerminalMode mode = TerminalMode::kFullColor)
      : previous_(terminal_mode::exchange(mode)) {}
  ScopedMode(const ScopedMode&) = delete;
  ScopedMode& operator=(const ScopedMode&) = delete;
  ~ScopedMode() { terminal_mode::exchange(previous_); }

 private:
  std::optional<TerminalMode> previous_;
};

// A buffer that also sets the terminal mode while it lives.
class Canvas : public Buffer {
 public:
  explicit Canvas(int width = 80, int height = 24, TerminalMode mode = TerminalMode::kFullColor)
      : Buffer(width, height), mode_(mode) {}

  // Rows come without their trailing spaces.
  std::string row(int y) const;
  std::vector<std::string> rows() const;
  std::string text() const;

  // The cells of the first place, within one row, that shows `text`.
  std::optional<Rect> find(std::string_view text) const;
  bool shows(std::string_view text) const { return find(text).has_value(); }
  // The first of those cells. Ends the test if there is none.
  const Cell& cell_of(std::string_view text) const;

 private:
  ScopedMode mode_;
};

void PrintTo(Rect rect, std::ostream* out);
void PrintTo(Color color, std::ostream* out);

}  // namespace tovak::term
