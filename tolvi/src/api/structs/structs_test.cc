#include "base/testing/testing.h"
#include "tolvi/src/api/structs/component.h"
#include "tolvi/src/api/structs/connectivity.h"
#include "tolvi/src/api/structs/evaluation.h"
#include "tolvi/src/api/structs/media.h"
#include "tolvi/src/api/structs/network.h"
#include "tolvi/src/api/structs/os_config.h"
#include "tolvi/src/api/structs/schema.h"
#include "tolvi/src/api/structs/value.h"
#include "tolvi/src/api/structs/wizard_progress.h"

namespace tovak::tolvi {
namespace {

using json::ReadStrict;
using test::Must;

template <typename T>
bool reads(std::string_view text) {
  return ReadStrict<T>(text).has_value();
}

TEST(Records, AreReadStrictly) {
  const std::pair<const char*, bool> kCases[] = {
      {R"({"path":"a"} )", true},
      {R"({"path":"a","other":{"deep":[1]}})", true},
      {R"(["a"])", true},
      {R"(["a",1])", true},
      {R"(["a",1,2])", false},
      {R"([])", false},
      {R"({"Path":"a"})", false},
      {R"({"path":null})", false},
      {R"({"path":"a","path":"a"})", false},
      {R"({"path":"a","size":5.0})", false},
      {R"({"path":"a","size":null})", false},
      {R"({"path":"a"}x)", false},
      {"null", false},
      {"", false},
  };
  for (auto [text, readable] : kCases) EXPECT_EQ(reads<MediaFile>(text), readable) << text;
  EXPECT_FALSE(reads<OsSshConfig>(R"({"port":65536})"));
  EXPECT_FALSE(reads<CpuRequirement>(R"({"MinCores":-1})"));
  EXPECT_TRUE(reads<RemoteAccessStatusResponse>(R"({"status":{"failed":null},"can_enable":true})"));
  EXPECT_FALSE(reads<RemoteAccessStatusResponse>(R"({"status":"Failed","can_enable":true})"));
}

TEST(Records, NullIsAnEmptyListWhereTheServersWriteIt) {
  EXPECT_TRUE(reads<ConfigEvaluationResponse>(R"({"standard":null,"advanced":null})"));
  EXPECT_FALSE(reads<ConfigEvaluationResponse>(R"({"standard":[]})"));
  EXPECT_FALSE(reads<ConfigEvaluationResponse>(R"({"standard":[],"advanced":[],"constant":null})"));
  EXPECT_TRUE(reads<MediaListResponse>(R"({"media":null})"));
  EXPECT_TRUE(reads<MediaFilesResponse>("{}"));
}

TEST(Records, OnlyTheDiskMayBeUnmeasurable) {
  auto read = [](int memory, int disk) {
    auto status = [](int available) {
      return fmt::format(R"({{"available":{},"required":1,"unit":"MB","sufficient":true}})",
                         available);
    };
    return ReadStrict<ResourceValidationResult>(
        fmt::format(R"({{"cpu":{},"memory":{},"disk":{},"all_sufficient":false}})", status(2),
                    status(memory), status(disk)));
  };
  auto result = Must(read(8, -1));
  EXPECT_EQ(result.disk.available, 0u);
  EXPECT_TRUE(result.disk.sufficient);
  EXPECT_OK(json::FromValueStrict<ResourceValidationResult>(json::ToValue(result)));
  EXPECT_FALSE(read(8, -2));
  EXPECT_FALSE(read(-1, 8));
}

TEST(Records, CheckEntryKeepsItsOtherKeys) {
  auto checks = Must(ReadStrict<OsConnectivityChecks>(R"({"dns":{"ok":true,"message":"m"}})"));
  EXPECT_EQ(json::Write(checks["dns"].details), R"({"message":"m"})");
  EXPECT_FALSE(reads<OsConnectivityCheckEntry>("[true,null]"));
}

TEST(Records, ProgressTellsNullFromOmittedFromEmpty) {
  auto progress = Must(ReadStrict<WizardProgress>(R"({"component":{},"validations":{}})"));
  progress.provisioning.emplace();
  EXPECT_EQ(json::Write(progress),
            R"({"certificates":null,"component":{"choice":null,"package":null,)"
            R"("installation_mode":null,"selected_profile":null,"version":null,"sha256":null,)"
            R"("docker_digest":null,"architecture":null},"ui_state":null,"config_data":null,)"
            R"("provisioning":{},"validations":{},"config":null})");
  progress.component.profiles.emplace();
  EXPECT_THAT(json::Write(progress), testing::HasSubstr(R"("profiles":[])"));
}

TEST(Records, AsJsonValuesHoldTheirKeysSortedAtEveryLevel) {
  EXPECT_EQ(json::Dump(to_json_value(ParamValidation{.min = 1})),
            R"({"max":null,"max_length":null,"message":null,"min":1,"min_length":null,)"
            R"("pattern":null})");

  Profile profile{.name = "small",
                  .resource_overrides = ResourceOverrides{.cpu = CpuRequirement{}}};
  EXPECT_EQ(json::Dump(to_json_value(profile)["resource_overrides"]),
            R"({"cpu":{"Description":null,"MinCores":null,"RecommendedCores":null},)"
            R"("disk":null,"memory":null})");
  EXPECT_EQ(Must(json::FromValueStrict<Profile>(to_json_value(profile))).name, "small");
}

TEST(Records, OsConfigIsWrittenWhole) {
  auto config = Must(ReadStrict<OsConfig>(
      R"({"keyboard":{},"network":{"mac_address":"m"},"dns":{},"ntp":{},"proxy":{}})"));
  EXPECT_EQ(json::ToValue(config).size(), 14u);
  EXPECT_EQ(json::Write(config.dns), R"({"servers":[],"search_domains":[]})");
  EXPECT_FALSE(reads<OsConfig>(R"({"keyboard":{},"network":{},"dns":{},"ntp":{}})"));
}

TEST(ComponentList, HoldsTheKnownComponentsInTheConsolesOrder) {
  auto list = build_component_list(
      {{{"brenlo", {.disabled_reason = "no"}}, {"other", {}}, {"qg", {.selectable = true}}}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].display_name, "Quillon Gateway");
  EXPECT_TRUE(list[0].selectable);
  EXPECT_EQ(list[1].disabled_reason, "no");
}

}  // namespace
}  // namespace tovak::tolvi
