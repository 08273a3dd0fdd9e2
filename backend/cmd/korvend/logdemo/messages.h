// The demo's made-up lines, each in the style of its component.

#pragma once

#include <string>
#include <string_view>

namespace tovak::logdemo {

// Safe for any thread. A component without lines of its own gets generic ones.
std::string GetRandomLogMessage(std::string_view component);

// The level that a line begins with in any of the styles; INFO without one.
std::string_view ExtractLevelFromMessage(std::string_view message);

}  // namespace tovak::logdemo
