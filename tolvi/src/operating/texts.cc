/*
 * Turns keys, versions, digests and lists into the text that the tabs show. The lookups go through
 * label_of(), which returns nothing for an unknown key, so that each caller picks its own
 * fallback. Missing values come out as dash() throughout, apart from the functions that return an
 * optional or a list.
 */
#include "tolvi/src/operating/texts.h"

#include "base/text/text.h"
#include "tolvi/src/ui/kit/symbols.h"

namespace tovak::tolvi::operating {
namespace {

using Label = std::pair<std::string_view, std::string_view>;

// Keys must be in lower case, because known_display_name() lowers the component before the lookup:
// "QG" finds "qg".
constexpr Label kProducts[] = {
    {"qg", "Quillon Gateway"}, {"ovix", "OVIX"},     {"vctl", "Varnel Controller"},
    {"brenlo", "Brenlo"},      {"vozida", "Vozida"}, {"korvend", "Korvend"},
};
constexpr Label kUpdateKinds[] = {
    {"os-image", "OS updates"},
    {"launcher", "Launcher"},
    {"appliance-core", "Appliance Core"},
};
constexpr Label kPhases[] = {
    {"pending", "Pending"},
    {"applying", "Applying"},
    {"rebooting", "Rebooting"},
    {"restarting", "Restarting"},
};

// Matches the key exactly. The kinds and phases are looked up as they come, without a change of
// case.
std::optional<std::string> label_of(std::string_view key, std::span<const Label> labels) {
  auto found = std::ranges::find(labels, key, &Label::first);
  if (found == labels.end()) return std::nullopt;
  return std::string(found->second);
}

}  // namespace

std::string dash() { return std::string(ui::symbols::missing_value()); }

std::string non_empty(std::string_view text) {
  return text::TrimSpace(text).empty() ? dash() : std::string(text);
}

std::string format_version(std::string_view version) {
  // Trimmed first, so " 2.4.1 " becomes "v2.4.1", while "V3" keeps its own prefix.
  version = text::TrimSpace(version);
  if (version.empty() || version == "--") return dash();
  const bool prefixed = version.starts_with('v') || version.starts_with('V');
  return fmt::format("{}{}", prefixed ? "" : "v", version);
}

std::string short_sha(std::string_view digest) {
  if (digest.empty()) return dash();
  // A digest of exactly 12 characters equals its own start and gets no dots; one of 16 is cut and
  // does.
  const std::string_view start = text::FirstRunes(digest, 12);
  return fmt::format("{}{}", start, start == digest ? "" : "...");
}

std::optional<std::string> known_display_name(const InstallationInfoBody& installation) {
  if (!installation.display_name.empty()) return installation.display_name;
  return label_of(text::ToLower(installation.component), kProducts);
}

std::string friendly_component(std::string_view key) {
  if (key.empty()) return dash();
  // An unknown key stays readable: "data-sync" becomes "data sync".
  return label_of(key, kUpdateKinds).value_or(text::ReplaceAll(key, "-", " "));
}

std::string appliance_phase_label(std::string_view phase) {
  // An unknown phase is shown as it came rather than hidden behind the dash.
  return phase.empty() ? dash() : label_of(phase, kPhases).value_or(std::string(phase));
}

std::vector<std::string> parse_csv(std::string_view list) {
  std::vector<std::string> items;
  for (std::string_view piece : text::Split(list, ",")) {
    // "a, ,b," gives "a" and "b". Order and duplicates are kept.
    if (piece = text::TrimSpace(piece); !piece.empty()) items.emplace_back(piece);
  }
  return items;
}

std::optional<Zone> configured_zone(std::string_view name) {
  name = text::TrimSpace(name);
  if (name.empty()) return std::nullopt;
  // The reason for a failed load is dropped, so callers cannot tell an unknown zone from an empty
  // name.
  auto zone = Zone::Load(name);
  return zone ? std::optional(*zone) : std::nullopt;
}

}  // namespace tovak::tolvi::operating
