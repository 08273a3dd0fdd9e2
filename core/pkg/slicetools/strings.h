#pragma once

#include <fmt/format.h>

#include <iterator>
#include <string>

namespace tovak::slicetools {

// The values as fmt's "{}" writes them, with one blank between each two.
template <typename... Values>
std::string StringJoin(const Values&... values) {
  std::string joined;
  (fmt::format_to(std::back_inserter(joined), "{} ", values), ...);
  if (!joined.empty()) joined.pop_back();
  return joined;
}

}  // namespace tovak::slicetools
