#include "term/encoder.h"

#include <charconv>
#include <utility>

namespace tovak::term {
namespace {

constexpr std::pair<Attributes, std::string_view> kAttributeCodes[] = {
    {kBold, ";1"},      {kDim, ";2"},   {kItalic, ";3"},
    {kUnderline, ";4"}, {kBlink, ";6"}, {kReverse, ";7"},
};

enum class Layer { kText, kBackground };

// Writes cells, and remembers the terminal's cursor and look so as to say nothing twice.
class Pen {
 public:
  Pen(std::string& out, Attributes unshown) : out_(out), unshown_(unshown) {}

  void write(int x, int y, const Cell& cell) {
    if (x != column_ || y != row_) place_cursor(x, y);
    look_like(cell);
    if (cell.width() == 2) {
      out_ += "  ";  // In case the terminal draws it narrow.
      place_cursor(x, y);
    }
    out_ += cell.glyph();
    // Terminals disagree about the width of emoji and the like. Placing the cursor anew after one
    // keeps that from shifting the rest of the row.
    column_ = cell.width() == 1 && cell.glyph().size() <= 3 ? x + 1 : -1;
  }

  void finish() { look_like(Cell()); }

 private:
  void number(uint32_t value) {
    char digits[10];
    out_.append(digits, std::to_chars(digits, std::end(digits), value).ptr - digits);
  }

  void place_cursor(int x, int y) {
    out_ += "\x1b[";
    number(y + 1);
    out_ += ';';
    number(x + 1);
    out_ += 'H';
    row_ = y;
  }

  // Named colours take the codes that every colour terminal knows, 30 to 37 and 90 to 97 (40 to 47
  // and 100 to 107 behind the text). An old terminal reads the indexed form "38;5;8" code by code,
  // and 5 and 8 make the text blink and vanish there.
  void color(Layer layer, Color color) {
    if (color.kind() == Color::Kind::kDefault) return;
    const uint32_t offset = layer == Layer::kBackground ? 10 : 0;
    out_ += ';';
    if (color.kind() == Color::Kind::kNamed) {
      const uint32_t entry = color.value();
      number((entry < 8 ? 30 : 90) + offset + entry % 8);
      return;
    }
    number(38 + offset);
    out_ += ";2";
    for (int shift : {16, 8, 0}) {
      out_ += ';';
      number(color.value() >> shift & 0xff);
    }
  }

  // Always from a reset: on the Linux console bright colours, bold and dim are one setting.
  void look_like(const Cell& cell) {
    const Attributes attributes = cell.attributes() & ~unshown_;
    if (cell.foreground() == look_.foreground() && cell.background() == look_.background() &&
        attributes == (look_.attributes() & ~unshown_)) {
      return;
    }
    out_ += "\x1b[0";
    color(Layer::kText, cell.foreground());
    color(Layer::kBackground, cell.background());
    for (const auto& [attribute, code] : kAttributeCodes) {
      if (attributes & attribute) out_ += code;
    }
    out_ += 'm';
    look_ = cell;
  }

  std::string& out_;
  const Attributes unshown_;
  int column_ = -1, row_ = -1;
  Cell look_;
};

}  // namespace

void encode_changes(const Buffer& shown, const Buffer& next, std::string& out, Attributes unshown) {
  Pen pen(out, unshown);
  for (int y = 0; y < next.area().height; ++y) {
    for (int x = 0; x < next.area().width; ++x) {
      const Cell& cell = next.at(x, y);
      if (cell.width() > 0 && cell != shown.at(x, y)) pen.write(x, y, cell);
    }
  }
  pen.finish();
}

}  // namespace tovak::term
