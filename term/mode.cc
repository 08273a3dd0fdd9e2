/*
 * Keeps the process-wide terminal mode and the state of the console palette, both in atomics.
 * init() must run before mode() or apply_vt_palette(), while restore_vt_palette() reads just its
 * own flag.
 */
#include "term/mode.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/text/text.h"
#include "term/output.h"

namespace tovak::term::terminal_mode {
namespace {

// Matches no enumerator, so it can mark a mode that is not yet decided.
constexpr auto kUnset = static_cast<TerminalMode>(0xff);

std::atomic<TerminalMode> current_mode = kUnset;
std::atomic<bool> palette_applied = false;

}  // namespace

TerminalMode detect(std::string_view term, std::string_view input_device) {
  if (term == "linux") {
    constexpr std::string_view kConsole = "/dev/tty";
    // "/dev/tty1" counts as a virtual console; "/dev/ttyS0" does not, as "S0" is not all digits.
    const bool numbered =
        input_device.starts_with(kConsole) && text::IsDigits(input_device.substr(kConsole.size()));
    return numbered ? TerminalMode::kLinuxVt : TerminalMode::kBasic;
  }
  if (term == "vt100" || term == "vt102" || term == "vt220") return TerminalMode::kBasic;
  return TerminalMode::kFullColor;
}

void init() {
  const char* term = std::getenv("TERM");
  std::error_code unreadable;
  // On failure the path is empty, and TERM=linux then gives kBasic.
  const std::string device = std::filesystem::read_symlink("/proc/self/fd/0", unreadable);
  TerminalMode expected = kUnset;
  // Stores the mode only while it is unset, so the first call wins.
  current_mode.compare_exchange_strong(expected, detect(term ? term : "", device));
}

TerminalMode mode() {
  const TerminalMode mode = current_mode.load(std::memory_order_relaxed);
  if (mode == kUnset) {
    std::fputs("terminal_mode::init() must be called before mode()\n", stderr);
    std::abort();
  }
  return mode;
}

std::optional<TerminalMode> exchange(std::optional<TerminalMode> mode) {
  const TerminalMode previous = current_mode.exchange(mode.value_or(kUnset));
  return previous == kUnset ? std::nullopt : std::optional(previous);
}

void apply_vt_palette(const Palette& palette) {
  if (mode() != TerminalMode::kLinuxVt) return;
  std::string bytes;
  for (size_t i = 0; i < palette.size(); ++i) {
    // One hex digit for the entry and six for the colour: entry 10 in 0xff0000 ends in "Paff0000".
    bytes += fmt::format("\x1b]P{:x}{:06x}", i, palette[i]);
  }
  // Set before the write, so that a signal handler interrupting it still restores the palette.
  palette_applied = true;
  write_fully(STDOUT_FILENO, bytes);
}

void restore_vt_palette() {
  if (palette_applied.exchange(false)) write_fully(STDOUT_FILENO, "\x1b]R");
}

}  // namespace tovak::term::terminal_mode
