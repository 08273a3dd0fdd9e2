/*
 * Draws the header bar: logo at the left, title in the centre, and web address and clock from the
 * right edge inwards. Narrow bars lose the logo first, then whatever would touch the title. The
 * time zone is kept between frames and loaded again only when its name changes.
 */
#include "tolvi/src/app/header.h"

#include "base/text/text.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi::ui {
namespace {

// By Stage.
constexpr std::string_view kTitles[] = {"Tovak Launcher - OS Setup", "Tovak Launcher - Setup",
                                        "Tovak Launcher"};

// Empty only while an openly reachable address is still unknown; a local-only one yields a text
// either way.
std::optional<std::string> web_ui_text(const AppState& state) {
  if (!state.web_ui_local_only) return state.web_ui_address;
  auto host = state.web_ui_host();
  return host ? *host + " (SSH tunnel)" : "SSH tunnel only";
}

}  // namespace

void Header::render(Buffer& frame, Rect area, const AppState& state, Time now) {
  if (area.width < 10 || area.empty()) return;
  frame.paint(area, {kWhite, theme::primary_dark()});
  const Style strong = emph({});
  const Rect row = area.middle_row();

  // A quarter of the width, at most 20: 80 columns give 20, while 20 columns give 5, too few for
  // the logo.
  int logo_width = std::min(area.width / 4, 20);
  if (logo_width > 5) draw_line(frame, row.columns(0, logo_width), {" Tovak", strong});
  std::string_view title = kTitles[std::to_underlying(state.mode)];
  if (area.width - logo_width > 10) draw_line(frame, row, {title, strong}, Align::kCenter);
  if (state.mode == Stage::kOsSetup) return;

  // From the right edge inwards. What would crowd the title is left out, but keeps its room.
  int title_end = area.width / 2 + (text_width(title) + 1) / 2;
  int edge = area.width;
  auto place = [&](const Line& line) {
    edge -= line.width();
    if (edge > title_end + 2) draw_line(frame, row.columns(edge), line);
  };
  auto web_ui = web_ui_text(state);
  if (web_ui) place({{"WEB UI: ", strong}, {*web_ui, strong}, {" "}});
  if (state.is_appliance)
    place({{clock_text(state.timezone, now), strong}, {web_ui ? " | " : "  "}});
}

std::string Header::clock_text(std::string_view timezone, Time now) {
  timezone = text::TrimSpace(timezone);
  if (timezone != zone_name_) {
    zone_name_ = timezone;
    // An empty or unknown name falls back to the local zone.
    zone_ = timezone.empty() ? Zone::Local() : Zone::Load(timezone).value_or(Zone::Local());
  }
  Civil time = zone_.ToCivil(now);
  // Hour 0 becomes 12, 12 stays 12 and 13 becomes 1.
  return fmt::format("{}:{:02} {}", (time.hour + 11) % 12 + 1, time.minute,
                     time.hour < 12 ? "AM" : "PM");
}

}  // namespace tovak::tolvi::ui
