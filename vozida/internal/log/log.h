#pragma once

#include <fmt/format.h>

#include "base/text/text.h"  // Most of the agent formats its lines with it.
#include "core/pkg/stdlog/stdlog.h"

namespace tovak::vozida {

// Writes one line to the agent's log. The writer escapes control characters, so that no request
// can forge an entry.
template <typename... Args>
void Log(fmt::format_string<const Args&...> format, const Args&... args) {
  stdlog::Default().Print(fmt::format(format, args...));
}

}  // namespace tovak::vozida
