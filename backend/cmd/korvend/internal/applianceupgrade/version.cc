/*
 * Decides whether one version is newer than another by parsing both into a Semver and comparing
 * member by member, with a plain text comparison when either cannot be parsed.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/version.h"

#include <array>

#include "base/text/text.h"

namespace tovak::applianceupgrade {
namespace {

// The members are in the order of their weight.
struct Semver {
  // Numbers left out stay zero, so "1.2" equals "1.2.0".
  std::array<int64_t, 3> numbers{};
  // True sorts above false, which puts 1.2.3 above 1.2.3-rc.1 before the pre-release text is
  // looked at.
  bool is_release = true;
  std::string_view prerelease;

  auto operator<=>(const Semver&) const = default;
};

std::optional<Semver> parseSemver(std::string_view version) {
  version = text::TrimPrefix(text::TrimSpace(version), "v");
  // Cuts at the first "-": "v1.2.3-rc.1" gives "1.2.3" and "rc.1". Without one, the second half is
  // empty.
  const auto [core, prerelease] = text::Cut(version, "-").value_or(text::Halves(version, ""));
  Semver parsed{.is_release = prerelease.empty(), .prerelease = prerelease};
  const auto parts = text::Split(core, ".", parsed.numbers.size());
  for (size_t i = 0; i < parts.size(); i++) {
    auto number = text::ParseInt64(parts[i]);
    if (!number) return std::nullopt;
    parsed.numbers[i] = *number;
  }
  return parsed;
}

}  // namespace

bool versionStrictlyGreater(std::string_view candidate, std::string_view installed) {
  const auto a = parseSemver(candidate);
  const auto b = parseSemver(installed);
  // "1.10.0" beats "1.9.0" because 10 and 9 are compared as numbers.
  return a && b ? *a > *b : candidate != installed;
}

}  // namespace tovak::applianceupgrade
