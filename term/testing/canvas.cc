/*
 * Turns a drawn buffer back into plain text, so that tests can compare rows or look for a phrase
 * and then examine its cells. Searches go row by row from the top and use untrimmed rows, while
 * the text handed to tests has its trailing spaces removed. The PrintTo overloads make rectangles
 * and colours readable in failed expectations.
 */
#include "term/testing/canvas.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/text/text.h"

namespace tovak::term {
namespace {

std::string whole_row(const Buffer& buffer, int y) {
  std::string text;
  for (int x = 0; x < buffer.area().width; ++x) text += buffer.at(x, y).glyph();
  return text;
}

}  // namespace

std::string Canvas::row(int y) const {
  return std::string(text::TrimRight(whole_row(*this, y), " "));
}

std::vector<std::string> Canvas::rows() const {
  std::vector<std::string> all;
  for (int y = 0; y < area().height; ++y) all.push_back(row(y));
  return all;
}

std::string Canvas::text() const { return text::Join(rows(), "\n"); }

std::optional<Rect> Canvas::find(std::string_view text) const {
  for (int y = 0; y < area().height; ++y) {
    const std::string row = whole_row(*this, y);
    if (const size_t offset = row.find(text); offset != row.npos) {
      // The offset counts bytes but a Rect counts columns: in "é ok" the text "ok" is found at
      // byte 3 and reported at column 2.
      return Rect(text_width(row.substr(0, offset)), y, text_width(text), 1);
    }
  }
  return std::nullopt;
}

const Cell& Canvas::cell_of(std::string_view text) const {
  const std::optional<Rect> cells = find(text);
  if (!cells) throw std::runtime_error(fmt::format("no \"{}\" in:\n{}", text, this->text()));
  return at(cells->x, cells->y);
}

// GoogleTest finds this by the argument's namespace, so it has to stay in the namespace of Rect.
void PrintTo(Rect rect, std::ostream* out) {
  *out << fmt::format("{}x{} at ({}, {})", rect.width, rect.height, rect.x, rect.y);
}

void PrintTo(Color color, std::ostream* out) {
  switch (color.kind()) {
    case Color::Kind::kNone:
      *out << "no colour";
      break;
    case Color::Kind::kDefault:
      *out << "the terminal's colour";
      break;
    case Color::Kind::kNamed:
      *out << "palette entry " << color.value();
      break;
    case Color::Kind::kRgb:
      *out << fmt::format("#{:06x}", color.value());
      break;
  }
}

}  // namespace tovak::term
