/*
 * Runs a table of references through NormalizedRepository, with "invalid" standing for any
 * failure.
 */
#include "core/pkg/docker_exec/info.h"

#include "base/testing/testing.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::docker_exec {
namespace {

TEST(ContainerInfoTest, NormalizesReferences) {
  const std::string registry = buildsettings::kDefaultImageRegistry;
  // In "team/App" the capital is in the path, which refuses it. "a b.example" counts as a registry
  // for its dot, then fails for its blank.
  const std::pair<std::string, std::string> cases[] = {
      {"app:1.2", registry + "/library/app"},
      {"team/app@sha256:" + std::string(64, 'a'), registry + "/team/app"},
      {"localhost:5000/app:x", "localhost:5000/app"},
      {"team/App", "invalid"},
      {"a b.example/app", "invalid"},
      {"", "invalid"},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(NormalizedRepository(reference).value_or("invalid"), expected);
  }
}

}  // namespace
}  // namespace tovak::docker_exec
