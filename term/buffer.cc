#include "term/buffer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace tovak::term {
namespace {

constexpr Glyph kBlank{" ", 1};
constexpr Glyph kCovered{"", 0};

bool continues_character(char byte) { return (byte & 0xc0) == 0x80; }

}  // namespace

bool operator==(const Cell& a, const Cell& b) {
  static_assert(std::has_unique_object_representations_v<Cell>);
  return std::memcmp(&a, &b, sizeof(Cell)) == 0;
}

void Cell::set_glyph(Glyph glyph) {
  size_t size = glyph.bytes.size();
  if (size > bytes_.size()) {
    size = bytes_.size();
    while (continues_character(glyph.bytes[size])) --size;
  }
  bytes_ = {};  // Cells are compared as memory.
  glyph.bytes.copy(bytes_.data(), size);
  size_ = static_cast<uint8_t>(size);
  width_ = static_cast<uint8_t>(glyph.width);
}

void Cell::apply(Style style) {
  if (style.foreground) foreground_ = style.foreground;
  if (style.background) background_ = style.background;
  attributes_ = (attributes_ | style.added) & ~style.removed;
}

void Buffer::reset(int width, int height) {
  area_ = Rect(0, 0, width, height);
  cells_.assign(index(0, area_.height), Cell());
}

void Buffer::extend(int rows) {
  area_ = {0, 0, area_.width, area_.height + std::max(rows, 0)};
  cells_.resize(index(0, area_.height));
}

void Buffer::copy_rows(Rect area, const Buffer& source, int first_row) {
  area = area.rows(0, source.area_.height - first_row).intersect(area_);
  if (area.empty() || area.width != source.area_.width || first_row < 0) return;
  clear(area);
  for (int y = 0; y < area.height; ++y) {
    std::copy_n(&source.at(0, first_row + y), area.width, &cells_[index(area.x, area.y + y)]);
  }
}

void Buffer::clear(Rect area) {
  area = area.intersect(area_);
  if (area.empty()) return;
  for (int y = area.y; y < area.bottom(); ++y) {
    break_wide_glyph(area.x, y);
    break_wide_glyph(area.right() - 1, y);
    std::fill_n(&cells_[index(area.x, y)], area.width, Cell());
  }
}

void Buffer::paint(Rect area, Style style) {
  if (style == Style()) return;
  area = area.intersect(area_);
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.right(); ++x) cells_[index(x, y)].apply(style);
  }
}

void Buffer::fill(Rect area, std::string_view glyph, Style style) {
  const Glyph filler = take_glyph(glyph).value_or(kBlank);
  area = area.intersect(area_);
  for (int y = area.y; y < area.bottom(); ++y) {
    for (int x = area.x; x < area.right(); ++x) put(x, y, filler, style);
  }
}

int Buffer::print(int x, int y, std::string_view text, Style style, int width) {
  const int end = std::min(x + width, area_.right());
  while (auto glyph = take_glyph(text)) {
    if (x + glyph->width > end) break;
    put(x, y, *glyph, style);
    x += glyph->width;
  }
  return x;
}

void Buffer::put(int x, int y, Glyph glyph, Style style) {
  if (!area_.contains(x, y) || x + glyph.width > area_.right()) return;
  for (int i = 0; i < glyph.width; ++i) break_wide_glyph(x + i, y);
  for (int i = 0; i < glyph.width; ++i) {
    Cell& cell = cells_[index(x + i, y)];
    cell.set_glyph(i == 0 ? glyph : kCovered);
    cell.apply(style);
  }
}

// Half a glyph cannot be shown, so one that is about to lose a cell becomes two blanks.
void Buffer::break_wide_glyph(int x, int y) {
  const int width = at(x, y).width();
  if (width == 1) return;
  const int left = width == 0 ? x - 1 : x;
  cells_[index(left, y)].set_glyph(kBlank);
  cells_[index(left + 1, y)].set_glyph(kBlank);
}

}  // namespace tovak::term
