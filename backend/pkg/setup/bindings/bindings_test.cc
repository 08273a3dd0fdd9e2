/*
 * Checks the chain from stored records to expression values: the launcher snapshot, binding
 * evaluation, plan answers, stored runtime values and filled-in defaults. Most tests run tables or
 * small schemas against one shared state, and compare outcomes as text. The log is captured as
 * well, since values must not show up there.
 */
#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/setup/bindings/materialize.h"
#include "backend/pkg/setup/bindings/runtime_value.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/testing/testing.h"

namespace tovak::setup {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The credentials here are the value that the evaluator test looks for in the log.
const LauncherState kState{
    .base_domain = "b.example",
    .outbound_connectivity = {.mode = "custom_proxy", .proxy_credentials = "u:hunter2"}};

ComponentSchema Schema(std::string_view parameters) {
  // The text follows "parameters:" directly, so a list must begin with a line break.
  return Must(ParseSchema(fmt::format("component: c\nversion: 1\nparameters:{}", parameters)));
}

// The value as JSON, "none", or the error.
std::string Shown(const Resolved& outcome) {
  // The outer layer tells failure, the inner one absence. A real text is dumped with quotes, so it
  // cannot be mistaken for "none".
  if (!outcome) return outcome.error().message();
  return *outcome ? (*outcome)->dump() : "none";
}

TEST(LauncherState, AnUnreadableRecordEmptiesOnlyItsSection) {
  test::TempDir dir;
  auto db = Must(db::Database::New(dir / "db"));
  ASSERT_OK(
      UpdateComponentState(Context(), *db, {.selected_profile = "big", .docker_digest = "d"}));
  EXPECT_EQ(BuildLauncherState(*db, "").outbound_connectivity.mode, "direct");

  // The lone brace is not valid JSON. An absent record gave "direct" above, while an unreadable
  // one gives the empty mode.
  ASSERT_OK(db->SetStateValue("outbound_connectivity", "{"));
  const LauncherState state = BuildLauncherState(*db, "");
  EXPECT_EQ(state.outbound_connectivity.mode, "");
  EXPECT_EQ(state.component.flavor + state.component.profile + state.component.docker_digest,
            "bigbig");
}

TEST(BindingEvaluator, AppliesConditionsAndTypesWithoutLoggingValues) {
  const std::string secret = "launcher.outbound_connectivity.proxy_credentials";
  // In the case with three conditional entries, the binding's own false condition is ignored. The
  // first entry's condition is the text 'true', not a boolean, so it does not hold; the second has
  // no condition and wins; the third is never reached.
  const std::pair<Binding, std::string_view> cases[] = {
      {{.source = ""}, R"("")"},
      {{.source = "8443", .type = "string"}, R"("8443")"},
      {{.source = "1.5", .type = "number"}, "1.5"},
      {{.source = "provisioning.configs.NONE"}, R"("")"},
      {{.source = "1", .condition = "false"}, "none"},
      {{.source = "2.0", .type = "integer"}, "failed to coerce type: cannot coerce 2 to integer"},
      {{.source = secret, .type = "boolean"},
       "failed to coerce type: cannot coerce **** to boolean"},
      {{.source = "launcher.x"}, "failed to evaluate source: failed to compile expression: "},
      {{.source = "1", .condition = secret},
       "failed to evaluate condition: condition did not evaluate to boolean: ****"},
      {{.condition = "false",
        .conditional_bindings = {{"{1}", "{'true'}"}, {secret, ""}, {"3", "true"}}},
       R"("u:hunter2")"},
      {{.conditional_bindings = {{"1", "{false}"}}}, "none"},
      {{.conditional_bindings = {{"{1/0}", ""}}},
       "failed to evaluate binding: failed to execute expression: division by zero"},
  };
  test::LogCapture log;
  const BindingEvaluator evaluator(kState);
  for (const auto& [binding, want] : cases) {
    // Comparing only the start lets a case leave out the expression library's own wording.
    EXPECT_THAT(Shown(evaluator.EvaluateBinding(binding)), StartsWith(want));
    (void)evaluator.EvaluateAllBindings({{"P", binding}});
  }
  // Shows that the capture works; without this, the next check would also pass on an empty log.
  EXPECT_TRUE(log.Has("[Binding Eval] P = ****"));
  EXPECT_FALSE(log.Has("hunter2"));
}

TEST(BindingEvaluator, APlanAnswersOnlyPromptsThatAskForIt) {
  const ComponentSchema schema = Schema(R"(
  - {name: A, populate_with_prompt: {mode_override: {provisioned: {binding: "{provisioning.configs.X}"}}}}
  - {name: B, populate_with_prompt: {mode_override: {provisioned: {binding: "{provisioning.token}"}}}}
  - {name: C, populate_with_prompt: {mode_override: {provisioned: {binding: "{'literal'}"}}}}
)");
  // A is answered from the plan. B asks for a token that is empty in this plan, and C's expression
  // does not begin with "provisioning.", so both are left out.
  EXPECT_EQ(json::Write(PlanPromptValues(schema, ProvisioningData{.configs = {{"X", "x"}}})),
            R"({"A":"x"})");
}

TEST(RuntimeValue, ResolvesPlaceholders) {
  const ComponentSchema schema = Schema(R"(
  - {name: TEXT, mode_override: {provisioned: {value: {binding: "{'bound'}"}}}}
  - {name: PASSWORD, type: password, default: "{launcher.base_domain}"}
)");
  // Each case gives the parameter's index, the mode, the stored value and the outcome. A text that
  // is one whole expression keeps its type (2), while a mixed text is joined, with 400 + 43
  // becoming 443. With two bad placeholders the first one's error is reported. The password is
  // resolved only in the case where it equals its default.
  const std::tuple<int, std::string, json::Value, std::string_view> cases[] = {
      {0, "bootstrap", 5, "none"},
      {0, "bootstrap", "{1 + 1}", "2"},
      {0, "bootstrap", "a.{launcher.base_domain}:{400 + 43}!", R"("a.b.example:443!")"},
      {0, "bootstrap", "a{nope}{1/0}", "failed to compile expression: unknown name nope"},
      {0, "provisioned", "host:1", "none"},
      {0, "provisioned", "", R"("bound")"},
      {1, "bootstrap", "a{b}c", "none"},
      {1, "bootstrap", "{launcher.base_domain}", R"("b.example")"},
  };
  for (const auto& [index, mode, stored, want] : cases) {
    EXPECT_THAT(Shown(resolveRuntimeParameterValue(schema.parameters[index], mode, stored,
                                                   BindingEvaluator(kState))),
                StartsWith(want));
  }
}

TEST(Materialize, FillsOnlyWhatIsAbsentOfferedAndResolvable) {
  const ComponentSchema schema = Schema(R"(
  - {name: TEMPLATE, category: standard, default: "a.{base_domain}"}
  - {name: EXPRESSION, category: advanced, default: "{len(launcher.base_domain)}"}
  - {name: PROMPT, category: constant, default: own, populate_with_prompt: {category: standard, default: asked}}
  - {name: BAD_CONDITION, category: standard, default: false, hidden_when: nope}
  - {name: PRESENT, category: standard, default: x}
  - {name: HIDDEN, category: standard, default: x, hidden_when: "{launcher.base_domain != ''}"}
  - {name: FILE, category: standard, type: file, default: x}
  - {name: IGNORED, category: standard, default: x, mode_override: {bootstrap: {category: ignore}}}
  - {name: UNKNOWN, category: standard, default: "{nope}"}
  - {name: UNRESOLVED, category: standard, default: "{data}/x"}
)");
  // An empty text still counts as present, so PRESENT keeps it.
  Values config{{"PRESENT", ""}};
  // The names come back sorted, not in schema order. BAD_CONDITION is filled because a condition
  // that fails does not hide.
  EXPECT_THAT(materializeDefaults(schema, config, "bootstrap", BindingEvaluator(kState)),
              ElementsAre("BAD_CONDITION", "EXPRESSION", "PROMPT", "TEMPLATE"));
  // EXPRESSION is the number 9, the length of "b.example". PROMPT takes the prompt's category and
  // default over its own "constant" and "own".
  EXPECT_EQ(json::Write(config), R"({"BAD_CONDITION":false,"EXPRESSION":9,"PRESENT":"",)"
                                 R"("PROMPT":"asked","TEMPLATE":"a.b.example"})");
}

}  // namespace
}  // namespace tovak::setup
