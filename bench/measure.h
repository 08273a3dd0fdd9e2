// What the benchmark programs share: figures taken by turns beside their reference, the line that
// reports them, and a run in a folder of its own.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"

namespace tovak::bench {

// A benchmark whose work was not really done has measured nothing: it stops there.
inline void Require(bool condition, std::string_view what) {
  if (!condition) throw std::runtime_error(std::string(what));
}

// Runs the two by turns and gives the median of each.
inline std::pair<double, double> Medians(int rounds, const std::function<double()>& subject,
                                         const std::function<double()>& reference) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(subject());
    b.push_back(reference());
  }
  std::ranges::sort(a);
  std::ranges::sort(b);
  return {a[rounds / 2], b[rounds / 2]};
}

// Prints a figure beside its reference and their ratio, and whether the ratio lies in its bounds.
inline bool Report(std::string_view what, std::string_view unit, std::string_view reference,
                   std::pair<double, double> figures, double at_least, double at_most) {
  const double ratio = figures.first / figures.second;
  const bool met = ratio >= at_least && ratio <= at_most;
  std::string bounds;
  if (at_least > 0) bounds += fmt::format(", at least {:g}", at_least);
  if (std::isfinite(at_most)) bounds += fmt::format(", at most {:g}", at_most);
  fmt::print("{}: {:.0f} {}; {}: {:.0f} {}; ratio {:.2f}{}{}\n", what, figures.first, unit,
             reference, figures.second, unit, ratio, bounds, met ? "" : "  MISSED");
  return met;
}

// The exit code of `run`, given a temporary folder named after `pattern`, which goes with it.
inline int RunInFolder(const std::string& pattern,
                       const std::function<bool(const std::string& dir)>& run) {
  launcherlog::SetMinLevel(launcherlog::Level::kWarn);
  const std::string dir = os::MkdirTemp("", pattern).value();
  Defer remove([&] { (void)os::RemoveAll(dir); });
  return run(dir) ? 0 : 1;
}

}  // namespace tovak::bench
