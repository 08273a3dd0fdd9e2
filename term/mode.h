// What the terminal can show. It is decided once, from the environment: a serial console may never
// answer a query.

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "term/style.h"

namespace tovak::term {

enum class TerminalMode : uint8_t {
  kFullColor,  // 24-bit colours and Unicode.
  kLinuxVt,    // The Linux virtual console: ASCII, and 16 colours that a program may redefine.
  kBasic,      // ASCII and the terminal's own 16 colours.
};

// 0xrrggbb for each of the named colours.
using Palette = std::array<uint32_t, 16>;

namespace terminal_mode {

// The mode for this value of TERM and this device behind standard input.
TerminalMode detect(std::string_view term, std::string_view input_device);

// Fixes the mode of the process; later calls do nothing.
void init();
// Stops the program if init() has not run.
TerminalMode mode();

// Both write to standard output, only in kLinuxVt, and ignore errors. The second is safe in a
// signal handler.
void apply_vt_palette(const Palette& palette);
void restore_vt_palette();

// For tests, which go through all modes in one process. Returns the mode that was in force.
std::optional<TerminalMode> exchange(std::optional<TerminalMode> mode);

}  // namespace terminal_mode

inline bool full_color() { return terminal_mode::mode() == TerminalMode::kFullColor; }

// The one of these that suits the terminal.
template <typename T>
T by_mode(T full_color, T linux_vt, T basic) {
  const T choices[] = {full_color, linux_vt, basic};
  return choices[static_cast<size_t>(terminal_mode::mode())];
}

inline Color by_mode(Color rich, Color named) { return full_color() ? rich : named; }
inline std::string_view by_mode(std::string_view unicode, std::string_view ascii) {
  return full_color() ? unicode : ascii;
}

// Bold only in full colour: a 16-colour terminal shows it as another colour.
inline Style emph(Style style) { return full_color() ? style.with(kBold) : style; }

}  // namespace tovak::term
