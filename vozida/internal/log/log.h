#pragma once

#include <fmt/format.h>

#include "base/text/text.h"
#include "core/pkg/stdlog/stdlog.h"

namespace tovak::vozida {

// Writes one line to the agent's log. Line breaks are escaped, so that no request can forge an
// entry.
template <typename... Args>
void Log(fmt::format_string<const Args&...> format, const Args&... args) {
  stdlog::Default().Print(text::ReplaceAll(fmt::format(format, args...), "\n", "\\n"));
}

}  // namespace tovak::vozida
