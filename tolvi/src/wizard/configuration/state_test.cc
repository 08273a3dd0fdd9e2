#include "tolvi/src/wizard/configuration/state.h"

#include "base/testing/testing.h"

namespace tovak::tolvi::wizard {
namespace {

TEST(Field, ValidatesAndSavesByItsType) {
  const struct {
    const char *type, *rules, *text, *error, *saved;
  } cases[] = {
      {"string", R"({"message":"m"})", "", "This field is required", "null"},
      {"string", R"({"min_length":3})", "ab", "Minimum length is 3 characters", R"("ab")"},
      {"string", R"({"max_length":3})", "éé", "Maximum length is 3 characters", R"("éé")"},
      {"string", R"({"pattern":"[a-z]+"})", "a1", "", R"("a1")"},
      {"string", R"({"pattern":"^[a-z]+$","message":"m"})", "a1", "m", R"("a1")"},
      {"string", R"({"pattern":"(","message":"m"})", "a", "Invalid format", R"("a")"},
      {"string", R"({"min":5})", "1", "", R"("1")"},
      {"Integer", R"({"min":1})", "-0", "Minimum value is 1", "0"},
      {"minute", R"({"max":9})", "+10", "Maximum value is 9", "10"},
      {"int", R"({"min":1})", "80a", "", R"("80a")"},
      {"set", R"({"min_length":2})", "a, ,bb,", "Minimum length is 2 characters", R"(["a","bb"])"},
      {"set", R"({"pattern":"("})", " , ", "", "[]"},
      {"BOOLEAN", R"({"min_length":9})", "TRUE", "", "true"},
  };
  for (const auto& [type, rules, text, error, saved] : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", type, rules, text));
    FieldState field({.type = type,
                      .required = true,
                      .validation = json::ReadStrict<ParamValidation>(rules).value()});
    field.apply(text);
    field.validate();
    EXPECT_EQ(field.error.value_or(""), error);
    EXPECT_EQ(json::Dump(field.saved_value().value_or(nullptr)), saved);
  }
}

TEST(Form, GroupsItsFieldsAndHonoursTheCluster) {
  ConfigurationState form;
  form.load_from_evaluation(json::ReadStrict<ConfigEvaluationResponse>(R"({
      "standard": [{"name":"L","category":"","type":""}, {"name":"I","category":"","type":"set"}],
      "advanced": [{"name":"A","category":"","type":"","required":true},
                   {"name":"B","category":"","type":"","area":"Logging","options":["x","y"]},
                   {"name":"C","category":"","type":"set","area":"Security","default":["a",2]}],
      "constant": [{"name":"K","category":"","type":"","default":4}],
      "locked_by_cluster": {"L":"fixed"}, "inherited": {"I":["p","q"]}})")
                                .value());
  form.validate_all();
  EXPECT_FALSE(form.all_valid) << "a field in a closed area counts";

  form.apply_inherited_from_provisioning({{"L", "no"}, {"A", "plan"}, {"B", "z"}});
  form.validate_all();
  EXPECT_TRUE(form.all_valid);
  EXPECT_EQ(json::Write(form.values()),
            R"({"A":"plan","B":"x","C":["a","2"],"I":["p","q"],"L":"fixed"})");

  form.focused_row = 3;
  form.toggle_current();
  EXPECT_EQ(form.rows[4].area->name, "Security");
  EXPECT_EQ(form.rows[5].area->name, "Logging");
  EXPECT_EQ(form.rows[6].area->name, "Other");

  form.focused_row = 1;
  form.move_focus(/*forward=*/false, /*wrap=*/false);
  EXPECT_EQ(form.focused_row, 1);
  form.move_focus(/*forward=*/false, /*wrap=*/true);
  EXPECT_EQ(form.current_field()->get_current_value(), "4");
}

}  // namespace
}  // namespace tovak::tolvi::wizard
