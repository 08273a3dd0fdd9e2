#include "backend/pkg/setup/readiness/availability.h"
#include "backend/pkg/setup/testing/fixture.h"

namespace tovak::setup {
namespace {

using Readiness = test::SetupTest;

// For brenlo, ovix, qg and vctl: the mode, or the start of the reason why not.
std::string Digest(const ComponentAvailabilityResponse& response) {
  std::string digest;
  for (const auto& [key, component] : response.components) {
    digest +=
        (component.selectable ? component.mode : component.disabled_reason.substr(0, 7)) + "|";
  }
  return digest + response.components.at("qg").required_profile + response.suggested_component;
}

TEST(Availability, FollowsTheTenantAndTheAirGap) {
  const AirgappedStatus seeded{.seed_component_set = {"ovix"}};
  const AirgappedStatus served{.update_service_up = true};
  const std::pair<Surroundings, std::string_view> cases[] = {
      {{false, {}, false}, "Require|bootstrap|default|Require|standard"},
      {{true, {}, false}, "provisioned|provisioned|default|provisioned|standard"},
      {{true, served, true}, "provisioned|provisioned|default|provisioned|standard"},
      {{true, seeded, true}, "No seed|provisioned|No seed|No seed|standard"},
      {{false, seeded, false}, "Require|A top-l|No seed|Require|top-levelqg"},
  };
  for (const auto& [surroundings, digest] : cases) {
    EXPECT_EQ(Digest(AvailableComponents(surroundings)), digest);
  }
}

TEST_F(Readiness, TheResourceCheckTakesTwoSecondsAndNamesTheShortfall) {
  EXPECT_EQ(Post("/api/system/resources/check", "[").status, 400);
  test::Reply reply;
  TaskGroup tasks;
  tasks.Go([&](const Context&) {
    reply =
        Post("/api/system/resources/check", R"({"cpu_min_cores":1,"memory_min_mb":1073741824})");
  });
  EXPECT_TRUE(clock_.AwaitTimer(2s));
  clock_.Advance(2s);
  tasks.Wait();

  const json::Value found = reply.Json();
  EXPECT_EQ(found["cpu"]["sufficient"], true);
  EXPECT_THAT(json::ToText(found["memory"]["message"]),
              ::testing::MatchesRegex("Only [0-9]+.[0-9] GB available, 1048576.0 GB required"));
  EXPECT_THAT(json::ToText(found["disk"]["message"]),
              ::testing::EndsWith(" GB available at " + home_.path()));
  EXPECT_EQ(found["all_sufficient"], false);
}

}  // namespace
}  // namespace tovak::setup
