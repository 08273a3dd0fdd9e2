/*
 * Plays a character animation that is stored as gzipped JSON. Loading unpacks the document for the
 * terminal mode and turns each frame into styled rows once, so that drawing has no parsing left to
 * do. The screen function ties it together: it keeps the animation in the caller's optional, loads
 * it when that is empty, then advances by the clock and draws. Errors in the document as a whole
 * yield no animation, while errors in the colours cost only those colours.
 */
#include "tolvi/src/ui/kit/loading_animation.h"

#include <algorithm>
#include <map>

#include "base/archive/gzip.h"
#include "base/json/json.h"
#include "base/os/embed.h"
#include "base/text/text.h"
#include "tolvi/src/ui/kit/theme.h"

namespace tovak::tolvi::ui {

// Drawn at build time by draw_animation.py.
os::EmbeddedFiles animation_documents();

namespace {

struct CanvasData {
  uint16_t width = 0;
  uint16_t height = 0;

  static constexpr auto kFields = json::Fields(json::Field("width", &CanvasData::width),
                                               json::Field("height", &CanvasData::height));
};

// The string holds a second document, which read_colors parses on its own; a failure there cannot
// spoil the frame's text.
struct FrameColors {
  std::string foreground;  // JSON again: {"<column>,<row>": "#rrggbb"}.

  static constexpr auto kFields = json::Fields(json::Field("foreground", &FrameColors::foreground));
};

// The duration is in milliseconds. The content may have fewer rows than the canvas, and the
// colours may be absent.
struct FrameData {
  double duration = 0;
  std::vector<std::string> content;
  std::optional<FrameColors> colors;

  static constexpr auto kFields = json::Fields(json::Field("duration", &FrameData::duration),
                                               json::Field("content", &FrameData::content),
                                               json::Field("colors", &FrameData::colors));
};

// One canvas size holds for all frames: build_frame pads or cuts each of them to it.
struct ExportData {
  CanvasData canvas;
  std::vector<FrameData> frames;

  static constexpr auto kFields = json::Fields(json::Field("canvas", &ExportData::canvas),
                                               json::Field("frames", &ExportData::frames));
};

using Position = std::pair<int, int>;  // Column and row.
using ColorMap = std::map<Position, Color>;

// Reads "12,3" as column 12, row 3. One leading plus is dropped from each half, so "+12,+3" means
// the same cell.
std::optional<Position> read_position(std::string_view key) {
  const auto halves = text::Cut(key, ",");
  if (!halves) return std::nullopt;
  const auto column = text::ToInt<uint16_t>(text::TrimPrefix(halves->first, "+"));
  const auto row = text::ToInt<uint16_t>(text::TrimPrefix(halves->second, "+"));
  if (!column || !row) return std::nullopt;
  return Position(*column, *row);
}

// The artwork is grey; only its brightness counts, and chooses a shade of the theme's blue.
std::optional<Color> read_shade(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  const auto value = text::ToInt<uint32_t>(hex.substr(1), 16);
  if (!value) return std::nullopt;
  // The weights add up to 1000, so the result stays within 0 to 255 and the sum fits easily into
  // 32 bits. For example, #808080 gives 128 and so the info colour, and pure red gives 76 and the
  // same.
  const uint32_t luminance =
      (299 * (*value >> 16) + 587 * (*value >> 8 & 0xff) + 114 * (*value & 0xff)) / 1000;
  if (luminance < 30) return by_mode(rgb(0x32324b), kDarkGray);
  if (luminance < 160) return theme::info_color();
  if (luminance < 220) return by_mode(rgb(0x78b9d2), kLightCyan);
  return by_mode(rgb(0xc8e6f5), kWhite);
}

// An empty map is a normal result: build_row then draws the frame in its plain colour.
ColorMap read_colors(const FrameData& data) {
  ColorMap colors;
  if (!data.colors) return colors;
  const auto entries =
      json::ReadStrict<std::map<std::string, std::string>>(data.colors->foreground);
  if (!entries) return colors;
  for (const auto& [key, value] : *entries) {
    const auto position = read_position(key);
    const auto shade = read_shade(value);
    // A bad key or colour skips this entry alone.
    if (position && shade) colors[*position] = *shade;
  }
  return colors;
}

// Neighbours of one colour share a span, which keeps the whole animation near a megabyte.
Line build_row(std::string_view content, int y, int width, const ColorMap& colors) {
  const Color plain = by_mode(rgb(0x14324b), kDarkGray);
  Line row;
  // Counts the canvas's columns, not the text's length, so a short row is filled with blanks and a
  // long one is cut. Each code point takes one column, however many bytes it has.
  for (int x = 0; x < width; ++x) {
    const std::string_view character = text::FirstRunes(content, 1);
    content.remove_prefix(character.size());
    // Padding beyond the text keeps the plain style even if the colour map names its position.
    const auto entry = character.empty() ? colors.end() : colors.find({x, y});
    const Style style(entry == colors.end() ? plain : entry->second, kBlack);
    // The empty test must come first, as back() needs an element. Three characters coloured A, A,
    // B end up as two spans.
    if (row.spans.empty() || row.spans.back().style != style) row.add("", style);
    row.spans.back().text += character.empty() ? " " : character;
  }
  // The rows live as long as the animation, so the spare capacity from growing is given back.
  row.spans.shrink_to_fit();
  return row;
}

ParsedFrame build_frame(const FrameData& data, CanvasData canvas) {
  const ColorMap colors = read_colors(data);
  // A zero or negative duration becomes one millisecond.
  ParsedFrame frame{.duration = std::chrono::milliseconds(
                        text::ClampCast<int64_t>(std::max(data.duration, 1.0)))};
  for (size_t y = 0; y < canvas.height; ++y) {
    // Both arms are C strings, so no temporary string is made and the view points into `data`,
    // which outlives it.
    const std::string_view content = y < data.content.size() ? data.content[y].c_str() : "";
    frame.rows.push_back(build_row(content, static_cast<int>(y), canvas.width, colors));
  }
  return frame;
}

}  // namespace

std::optional<LoadingAnimation> LoadingAnimation::load(Instant now) {
  const auto compressed = animation_documents().Find(
      by_mode("loading-animation.json", "loading-animation-basicvt.json"));
  const auto document = archive::Gunzip(compressed.value_or(""));
  return document ? parse(*document, now) : std::nullopt;
}

std::optional<LoadingAnimation> LoadingAnimation::parse(std::string_view document, Instant now) {
  // Checked before anything is split, since build_row walks the text by code points.
  if (!text::IsValidUtf8(document)) return std::nullopt;
  const auto data = json::ReadStrict<ExportData>(document);
  // current() indexes frames_ and advance() divides by its size, so an animation without frames
  // must never be built.
  if (!data || data->frames.empty()) return std::nullopt;

  LoadingAnimation animation;
  for (const FrameData& frame : data->frames) {
    animation.frames_.push_back(build_frame(frame, data->canvas));
  }
  animation.last_change_ = now;
  animation.canvas_width_ = data->canvas.width;
  animation.canvas_height_ = data->canvas.height;
  return animation;
}

// Moves one frame at most and restarts the clock at `now`. A call 250 ms late into frames of 100
// ms still shows the next one, so slow redrawing slows the animation instead of skipping frames.
void LoadingAnimation::advance(Instant now) {
  if (floor<std::chrono::milliseconds>(now - last_change_) < current().duration) return;
  current_ = (current_ + 1) % frames_.size();
  last_change_ = now;
}

void LoadingAnimation::draw(Buffer& frame, Rect body, std::string_view status) const {
  // Too small a body stays without the status line as well.
  if (body.width < 30 || body.height < 6) return;
  // The two extra rows are a blank one and the status. A canvas of 20 rows in a body of 40 makes a
  // block of 22: artwork in rows 0 to 19, status in row 21.
  const Rect block = body.centered(body.width, canvas_height_ + 2);
  const int height = block.height - 2;
  draw_paragraph(frame, block.rows(0, height).centered(canvas_width_, height), current().rows);
  draw_line(frame, block.row(height + 1), {status, theme::text_muted_color()}, Align::kCenter);
}

void render_loading_screen(Buffer& frame, Rect body, std::optional<LoadingAnimation>& animation,
                           std::string_view status, Instant now) {
  frame.clear(body);
  frame.paint(body, on(kBlack));
  // After a failed load the body stays black without a status, and the next call tries again.
  if (!animation) animation = LoadingAnimation::load(now);
  if (!animation) return;
  animation->advance(now);
  animation->draw(frame, body, status);
}

}  // namespace tovak::tolvi::ui
