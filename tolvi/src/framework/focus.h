// The tab order of a form in which each group of radio buttons is one stop.

#pragma once

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

#include "tolvi/src/framework/controllers.h"

namespace tovak::tolvi {

struct RadioGroup {
  size_t index;

  bool operator==(const RadioGroup&) const = default;
};

// A group, or one value of the screen's focus enumeration.
template <typename Field>
using RadioTabStop = std::variant<RadioGroup, Field>;

// The groups in their order, with the fields behind the group `fields_after`, if there is one.
template <typename Field>
std::vector<RadioTabStop<Field>> radio_tab_stops(size_t groups, size_t fields_after,
                                                 const std::vector<Field>& fields) {
  std::vector<RadioTabStop<Field>> stops;
  for (size_t index = 0; index < groups; ++index) {
    stops.push_back(RadioGroup{index});
    if (index == fields_after) stops.insert(stops.end(), fields.begin(), fields.end());
  }
  return stops;
}

// The neighbouring stop, wrapping at both ends. An unlisted stop counts as the first.
template <typename Stop>
std::optional<Stop> radio_tab_step(const std::vector<Stop>& stops,
                                   const std::type_identity_t<Stop>& current, bool forward) {
  if (stops.empty()) return std::nullopt;
  size_t position = (std::ranges::find(stops, current) - stops.begin()) % stops.size();
  return stops[step_index(position, stops.size(), forward)];
}

}  // namespace tovak::tolvi
