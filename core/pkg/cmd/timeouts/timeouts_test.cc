#include "core/pkg/cmd/timeouts/timeouts.h"

#include "base/testing/testing.h"

namespace tovak::timeouts {
namespace {

TEST(TimeoutsTest, OnlyAnUnsetVariableGivesTheDefault) {
  const std::pair<std::optional<std::string>, Duration> cases[] = {
      {std::nullopt, 15s}, {"", 0s}, {"soon", 0s}, {"1m30s", 90s}};
  for (const auto& [value, expected] : cases) {
    test::ScopedEnv variable("TCP_DIAL_TIMEOUT", value);
    EXPECT_EQ(Settings::FromEnvironment().tcp.dial_timeout, expected);
  }
  test::ScopedEnv variable("HTTP_MAX_IDLE_CONNS_PER_HOST", "2147483648");
  EXPECT_EQ(Settings::FromEnvironment().http.max_idle_conns_per_host, 0);
}

}  // namespace
}  // namespace tovak::timeouts
