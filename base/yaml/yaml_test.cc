/*
 * Checks how scalars resolve, which documents are refused, how values are dumped, and that dumped
 * texts read back unchanged. Most cases go from YAML text to compact JSON or to an error message,
 * and the last one goes through Dump and ParseMapping.
 */
#include "base/yaml/yaml.h"

#include "base/testing/testing.h"
#include "base/text/text.h"

namespace tovak::yaml {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::HasSubstr;

TEST(Yaml, ResolvesPlainScalarsAliasesAndMerges) {
  EXPECT_EQ(Must(Parse("[0, -12, 0x1f, 0750, 1_000, 1.0, 1e3, True, ~, '7', !!str 8, yes, 1.2.3]"))
                .ToValue()
                .dump(),
            R"([0,-12,31,488,1000,1.0,1000.0,true,null,"7","8","yes","1.2.3"])");
  // The merge leaves y at 3, and the document after "---" is not read.
  EXPECT_EQ(Must(ParseMapping("a: &a {x: 1, y: 2}\nb: {y: 3, <<: *a}\n---\nc: 1\n")).dump(),
            R"({"a":{"x":1,"y":2},"b":{"y":3,"x":1}})");
  EXPECT_EQ(Must(ParseMapping("# nothing\n")).dump(), "{}");
}

TEST(Yaml, RefusesBrokenAndHostileDocuments) {
  std::string bomb = "k0: &k0 [x]\n";
  // Each level holds the one before three times, so k29 would expand to 3^29 texts.
  for (int i = 1; i < 30; i++) bomb += fmt::format("k{0}: &k{0} [*k{1}, *k{1}, *k{1}]\n", i, i - 1);

  EXPECT_EQ(ErrorOf(Parse("")), "EOF");
  EXPECT_EQ(ErrorOf(Parse("a: 1\na: 2")), "yaml: line 2: mapping key \"a\" already defined");
  EXPECT_EQ(ErrorOf(ParseMapping("just words")), "yaml: line 1: not a mapping");
  EXPECT_THAT(ErrorOf(Parse("a: [1")), HasSubstr("yaml: line 1"));
  EXPECT_THAT(ErrorOf(Parse("a: &a [*a]")), HasSubstr("contains itself"));
  EXPECT_THAT(ErrorOf(Parse(bomb)), HasSubstr("excessive aliasing"));
  EXPECT_THAT(ErrorOf(Parse(text::Repeat("[", 5000))), HasSubstr("nested too deeply"));
}

TEST(Yaml, DumpsBlocksInNaturalOrder) {
  auto value = Must(json::Parse(
      R"({"k10": [1, {"b": 2.5, "a": []}], "k9": null, "k_": {"x": 8080.0}, "ka": "h:443", "k": "on"})"));
  // "k" is a prefix and goes first, the letter in "ka" beats digits, 9 comes before 10, and the
  // underscore follows the digits.
  EXPECT_EQ(Dump(value),
            "k: \"on\"\nka: h:443\nk9: null\nk10:\n    - 1\n    - a: []\n      b: 2.5\n"
            "k_:\n    x: 8080\n");
}

TEST(Yaml, TextsReadBackAsTexts) {
  for (std::string text : {"",     " a",   "a ",   "443", "1e3", "0700",     "true", "null", "~",
                           "a: b", "a #b", "a:",   "- a", "-",   "--x=1",    "{a}",  "[a",   "*a",
                           "&a",   "!a",   "a\nb", "<<",  "\"",  "né\t\x01", "/a/b", ".inf"}) {
    // The text serves as key and value at once; an unquoted "<<" key would be read as a merge.
    const json::Value value = json::Value::object({{text, text}});
    EXPECT_EQ(Must(ParseMapping(Dump(value))), value) << Dump(value);
  }
}

}  // namespace
}  // namespace tovak::yaml
