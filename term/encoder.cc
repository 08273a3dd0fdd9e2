#include "term/encoder.h"

#include <charconv>
#include <utility>

namespace tovak::term {
namespace {

constexpr std::pair<Attributes, std::string_view> kAttributeCodes[] = {
    {kBold, ";1"},      {kDim, ";2"},   {kItalic, ";3"},
    {kUnderline, ";4"}, {kBlink, ";6"}, {kReverse, ";7"},
};

// Writes cells, and remembers the terminal's cursor and look so as to say nothing twice.
class Pen {
 public:
  explicit Pen(std::string& out) : out_(out) {}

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

  void color(std::string_view layer, Color color) {
    if (color.kind() == Color::Kind::kDefault) return;
    out_ += layer;
    if (color.kind() == Color::Kind::kNamed) {
      out_ += ";5;";
      number(color.value());
      return;
    }
    out_ += ";2";
    for (int shift : {16, 8, 0}) {
      out_ += ';';
      number(color.value() >> shift & 0xff);
    }
  }

  // Always from a reset: on the Linux console bright colours, bold and dim are one setting.
  void look_like(const Cell& cell) {
    if (cell.foreground() == look_.foreground() && cell.background() == look_.background() &&
        cell.attributes() == look_.attributes()) {
      return;
    }
    out_ += "\x1b[0";
    color(";38", cell.foreground());
    color(";48", cell.background());
    for (const auto& [attribute, code] : kAttributeCodes) {
      if (cell.attributes() & attribute) out_ += code;
    }
    out_ += 'm';
    look_ = cell;
  }

  std::string& out_;
  int column_ = -1, row_ = -1;
  Cell look_;
};

}  // namespace

void encode_changes(const Buffer& shown, const Buffer& next, std::string& out) {
  Pen pen(out);
  for (int y = 0; y < next.area().height; ++y) {
    for (int x = 0; x < next.area().width; ++x) {
      const Cell& cell = next.at(x, y);
      if (cell.width() > 0 && cell != shown.at(x, y)) pen.write(x, y, cell);
    }
  }
  pen.finish();
}

}  // namespace tovak::term
