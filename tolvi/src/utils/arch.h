#pragma once

#include <string>
#include <string_view>

namespace tovak::tolvi {

// The architecture if packages are built for it, else "x86_64".
inline std::string validate_architecture(std::string_view architecture) {
  bool arm = architecture == "aarch64" || architecture == "aarch64_be";
  return std::string(arm ? architecture : "x86_64");
}

}  // namespace tovak::tolvi
