// The appliance's lifecycle, from a blank installation to a running main component.

#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tovak::state {

// In order. Only the names are ever stored.
enum class State { kUnscoped, kScoped, kConnected, kReady, kRunning };

// Also what fmt's "{}" writes.
constexpr std::string_view String(State state) {
  switch (state) {
    case State::kUnscoped:
      return "Unscoped";
    case State::kScoped:
      return "Scoped";
    case State::kConnected:
      return "Connected";
    case State::kReady:
      return "Ready";
    case State::kRunning:
      return "Running";
  }
  return "Unknown";
}

// A text that is not exactly a name reads as kUnscoped.
constexpr State Parse(std::string_view name) {
  for (State state : {State::kScoped, State::kConnected, State::kReady, State::kRunning}) {
    if (name == String(state)) return state;
  }
  return State::kUnscoped;
}

constexpr bool IsSetup(State state) { return state < State::kReady; }
constexpr bool IsOperating(State state) { return state >= State::kReady; }

// One step forward, or from kRunning back to kReady.
constexpr bool CanTransitionTo(State from, State target) {
  if (from == State::kRunning) return target == State::kReady;
  return std::to_underlying(target) == std::to_underlying(from) + 1;
}

}  // namespace tovak::state

template <>
struct fmt::formatter<tovak::state::State> : fmt::formatter<fmt::string_view> {
  auto format(tovak::state::State state, fmt::format_context& context) const {
    return fmt::formatter<fmt::string_view>::format(String(state), context);
  }
};
