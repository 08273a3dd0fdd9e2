#include "backend/pkg/setup/schema/schema.h"

#include "base/testing/testing.h"

namespace tovak::setup {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::ElementsAre;
using ::testing::Key;
using ::testing::Pair;

ComponentSchema Schema(std::string_view body) {
  return Must(ParseSchema(fmt::format("component: ovix\nversion: 1.0\n{}", body)));
}

Parameter Param(std::string_view fields) {
  return Schema(fmt::format("parameters: [{{name: P, {}}}]", fields)).parameters.at(0);
}

TEST(Schema, RefusesMalformedFiles) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "failed to parse schema YAML: EOF"},
      {"release: 1", "schema missing required field: component"},
      {"component: a", "schema missing required field: version"},
      {"release: '3'", "failed to parse schema YAML: yaml: line 1: release has the wrong type"},
      {"parameters: x", "failed to parse schema YAML: yaml: line 1: parameters must be a list"},
      {"{component: a, version: 1, managed_processes: {s: {invocation: {}}}}",
       R"(sub-component "s": invocation block is set but invocation.policy is empty )"
       R"((expected one of "immediate", "on-demand"))"},
      {"{component: a, version: 1, managed_processes: {s: {invocation: {policy: Immediate}}}}",
       R"(sub-component "s": unknown invocation.policy "Immediate" )"
       R"((expected one of "immediate", "on-demand"))"},
      {"{component: a, version: 1, typo: 1, managed_processes: {s: {invocation: }}}", "no error"},
  };
  for (auto [yaml, want] : cases) EXPECT_EQ(ErrorOf(ParseSchema(yaml)), want) << yaml;
}

TEST(Schema, ServesTheFormTheConsolesRead) {
  const json::Value served = json::ToValue(Schema(R"(
sha256: abc
parameters:
  - {name: A, mode: 0700, default: false, immutable: yes, validation: {min: 0, max: 9}}
resource_requirements: {memory: {min_mb: 512}, os: {platforms: [linux]}}
managed_processes: {s: {resources: {cpu_limit: 2}}}
)"));
  EXPECT_EQ(served["Version"], "1.0");
  EXPECT_EQ(served["SHA256"], "abc");
  EXPECT_EQ(json::Dump(served["Parameters"][0]),
            R"({"name":"A","category":"","type":"","mode":"0700","required":false,"default":false,)"
            R"("immutable":true,"custom_ui":false,"description":"","validation":{"max":9}})");
  EXPECT_EQ(served["ResourceRequirements"]["Memory"]["MinMB"], 512);
  EXPECT_EQ(served["ResourceRequirements"]["OS"]["Platforms"][0], "linux");
  EXPECT_EQ(served["managed_processes"]["s"]["Resources"]["CPULimit"], "2");
  EXPECT_TRUE(served.at("profiles").is_null());
  EXPECT_TRUE(served["Orchestration"]["Runtime"].at("ConfigFile").is_null());
  EXPECT_FALSE(served.contains("binding"));
}

TEST(Parameter, DecidesWhetherToPrompt) {
  const std::tuple<std::string_view, std::string, bool> cases[] = {
      {"type: string", "bootstrap", false},
      {"prompt: Ask", "", true},
      {"prompt: Ask, value: {prompt: P}", "bootstrap", false},
      {"prompt: Ask, category: hidden", "bootstrap", false},
      {"prompt: Ask", "provisioned", true},
      {"prompt: Ask, value: {warn: w}", "provisioned", false},
      {"value: {mode_override: {provisioned: {fallback: prompt}}}", "provisioned", true},
      {"prompt: Ask", "other", false},
  };
  for (const auto& [fields, mode, want] : cases) {
    EXPECT_EQ(Param(fields).ShouldPromptForMode(mode), want) << fields << " in " << mode;
  }
}

TEST(Parameter, TakesTheProvisionedConfigFromTheFirstSource) {
  Parameter p = Param(R"(
    mode_override: {provisioned: {value: {binding: own}}},
    value: {binding: plain, warn: w, mode_override: {provisioned: {binding: value}}},
    populate_with: {mode_override: {provisioned: {binding: populate}}},
    populate_with_prompt: {mode_override: {provisioned: {binding: prompt}}})");
  auto binding = [&] { return p.GetProvisionedModeConfig().value().binding; };
  EXPECT_EQ(binding(), "own");
  p.mode_override.clear();
  EXPECT_EQ(binding(), "value");
  p.value.erase("mode_override");
  EXPECT_EQ(binding(), "populate");
  p.populate_with = nullptr;
  EXPECT_EQ(binding(), "prompt");
  p.populate_with_prompt.reset();
  EXPECT_EQ(binding(), "plain");
}

TEST(Parameter, EmptyInnerRulesGiveWayToTheOuter) {
  Parameter p =
      Param("options: [a], validation: {max: 5}, value: {options: [1, 2], validation: {min: 0}}");
  EXPECT_THAT(p.GetOptions(), ElementsAre("a"));
  EXPECT_EQ(p.GetValidation().value().max, 5);
  EXPECT_EQ(Param("validation: {max: 5}, value: {validation: {max: 7}}").GetValidation()->max, 7);
}

TEST(Parameter, ReadsItsFileBack) {
  test::TempDir dir;
  const Parameter p = Param("type: file, value: '{data}/id'");
  dir.Write("id", " \n");
  EXPECT_EQ(p.ReadFileContent({.data = dir.path()}), std::nullopt);
  dir.Write("id", " x\n");
  EXPECT_EQ(p.ReadFileContent({.data = dir.path()}), "x");
}

TEST(Schema, AppliesProfiles) {
  const ComponentSchema schema = Schema(R"(
parameters: [{name: A, category: standard, default: 1, prompt: Ask}]
resource_requirements: {cpu: {min_cores: 2, recommended_cores: 4}}
profiles:
  big: {parameters: [{name: B}, {name: A, default: 0, prompt: Ignored}]}
  standard:
    parameters: [{name: C}]
    resource_overrides: {cpu: {min_cores: 0, recommended_cores: 8}}
)");
  const auto big = schema.GetParametersForProfile("big");
  ASSERT_EQ(big.size(), 2);
  EXPECT_EQ(big[0].default_value, 0);
  EXPECT_EQ(big[0].category + big[0].prompt + big[1].name, "standardAskB");
  EXPECT_EQ(schema.GetParametersForProfile("standard").size(), 1);
  const auto cpu = schema.GetResourceRequirementsForProfile("standard").cpu;
  EXPECT_EQ(std::pair(cpu.min_cores, cpu.recommended_cores), std::pair(2L, 8L));
}

TEST(Schema, ExtractsBindings) {
  const ComponentSchema schema = Schema(R"(
parameters:
  - {name: TEXT, category: constant, value: "{a}"}
  - {name: MAP, category: constant, value: {binding: "{b}", condition: "{c}"}}
  - {name: LIST, category: constant, value: {binding: "{x}", bindings: [{binding: "{d}"}, 3]}}
  - {name: LITERAL, category: constant, value: "{data}"}
  - {name: BARE, category: constant, value: {binding: b}}
  - {name: SHADOWED, category: constant, value: "{a}", populate_with: {binding: "{e}"}}
  - {name: SUB, category: constant, applicability: [s], value: {binding: "{f}"}}
  - {name: NAME, category: standard, value: {binding: "{provisioning.member_name}"}}
)");
  auto bindings = schema.ExtractBindingsFromParameters();
  EXPECT_THAT(bindings, ElementsAre(Key("LIST"), Key("MAP"), Key("TEXT")));
  EXPECT_EQ(bindings["MAP"].source + bindings["MAP"].condition + bindings["LIST"].source, "bc");
  EXPECT_THAT(bindings["LIST"].conditional_bindings, ElementsAre(ConditionalBinding{"{d}", ""}));
  EXPECT_THAT(schema.ExtractApplicabilityBindings("s"), ElementsAre(Pair("SUB", "f")));
  EXPECT_EQ(schema.GetMemberNameParameter(), "NAME");
}

}  // namespace
}  // namespace tovak::setup
