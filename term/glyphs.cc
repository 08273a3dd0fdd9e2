/*
 * Cuts UTF-8 text into glyphs, each with its width in cells. take_glyph() is the loop that
 * text_width() and ellipsize() rest on: it asks first_glyph() for a glyph and for the number of
 * bytes to drop. Those are separate because a tab or a stray byte yields a literal, while other
 * glyphs are views into the caller's text and must not outlive it.
 */
#include "term/glyphs.h"

#include <utf8proc.h>

#include "base/text/text.h"

namespace tovak::term {
namespace {

constexpr char32_t kEmojiPresentation = 0xFE0F;

bool is_ascii(char byte) { return static_cast<unsigned char>(byte) < 0x80; }
bool is_control(char32_t rune) { return rune < 0x20 || (rune >= 0x7f && rune <= 0x9f); }
bool is_flag_letter(char32_t rune) { return rune >= 0x1F1E6 && rune <= 0x1F1FF; }

// The grapheme that `first` begins at the front of `text`. Its width may be 0.
Glyph grapheme(std::string_view text, text::Rune first) {
  size_t size = first.size;
  int width = utf8proc_charwidth(first.value);
  utf8proc_int32_t state = 0;
  for (char32_t previous = first.value; size < text.size();) {
    const text::Rune next = text::DecodeRune(text.substr(size));
    if (!next.valid || is_control(next.value)) break;
    if (utf8proc_grapheme_break_stateful(previous, next.value, &state)) break;
    // A zero width stays zero, so that take_glyph() still passes over the grapheme.
    if (width > 0 && (next.value == kEmojiPresentation || is_flag_letter(next.value))) width = 2;
    previous = next.value;
    size += next.size;
  }
  return {text.substr(0, size), width};
}

// The first glyph of a non-empty text, and the bytes it stands for.
std::pair<Glyph, size_t> first_glyph(std::string_view text) {
  // The second byte matters too: "e" before U+0301 must take the slow path, or the accent would be
  // cut from its letter.
  if (text[0] >= ' ' && text[0] <= '~' && (text.size() == 1 || is_ascii(text[1]))) {
    return {{text.substr(0, 1), 1}, 1};
  }
  const text::Rune rune = text::DecodeRune(text);
  if (!rune.valid) return {{"\uFFFD", 1}, rune.size};
  if (is_control(rune.value)) return {{" ", rune.value == '\t' ? 1 : 0}, rune.size};
  const Glyph glyph = grapheme(text, rune);
  return {glyph, glyph.bytes.size()};
}

}  // namespace

std::optional<Glyph> take_glyph(std::string_view& text) {
  while (!text.empty()) {
    auto [glyph, size] = first_glyph(text);
    text.remove_prefix(size);
    if (glyph.width > 0) return glyph;
  }
  return std::nullopt;
}

int text_width(std::string_view text) {
  int width = 0;
  while (auto glyph = take_glyph(text)) width += glyph->width;
  return width;
}

std::string ellipsize(std::string_view text, int width, std::string_view ellipsis) {
  if (text_width(text) <= width) return std::string(text);
  std::string shortened;
  // For "abcdef" in 5 cells with "...", room is 2 and the result is "ab...".
  int room = width - text_width(ellipsis);
  while (auto glyph = take_glyph(text)) {
    room -= glyph->width;
    if (room < 0) break;
    shortened += glyph->bytes;
  }
  return shortened += ellipsis;
}

}  // namespace tovak::term
