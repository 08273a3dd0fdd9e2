// Text as a terminal shows it. Bytes, characters and cells are three different lengths.

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovak::term {

// One grapheme that is safe to send to a terminal, and the one or two cells it takes.
struct Glyph {
  std::string_view bytes;
  int width = 1;
};

// Removes the next glyph from the front of `text`. All that reaches the screen passes through here:
// a tab reads as a space and a stray byte as U+FFFD; other control characters, and whatever else
// has no width, are passed over.
std::optional<Glyph> take_glyph(std::string_view& text);

// In cells.
int text_width(std::string_view text);

// `text` if it fits into `width` cells, else as much of it as fits before `ellipsis`.
std::string ellipsize(std::string_view text, int width, std::string_view ellipsis = "...");

}  // namespace tovak::term
