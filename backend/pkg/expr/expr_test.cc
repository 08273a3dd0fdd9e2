/*
 * Runs sources through compiling and evaluation against one small set of variables and compares
 * the printed result or error. The tables cover values, errors of both stages, and sources that
 * would exhaust the stack or the memory if nothing bounded them.
 */
#include "backend/pkg/expr/expr.h"

#include "base/testing/testing.h"
#include "base/text/text.h"

namespace tovak::expr {
namespace {

using ::testing::HasSubstr;

// The result as JSON, which tells 2 from 2.0 and "2", or the error behind the stage that failed.
std::string Evaluate(std::string_view source) {
  const json::Value variables = test::Must(json::Parse(
      R"({"net": {"host": "a.example", "port": 443, "up": true}, "plan": {"ID": "7"}})"));
  Shape shape = Shape::Of(variables);
  // Of makes plan a record that knows only ID. As a text map it lets plan.NONE compile and give
  // the empty text.
  shape.members["plan"] = {Shape::Kind::kTextMap, {}};

  auto program = Compile(source, shape);
  if (!program) return "compile: " + program.error().message();
  auto value = program->Run(variables);
  return value ? value->dump() : "run: " + value.error().message();
}

using Cases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

void ExpectAll(Cases cases) {
  for (auto [source, want] : cases) EXPECT_EQ(Evaluate(source), want) << source;
}

// Integers stay integers where the quotient is exact: 10 / 2 is 5, but 7 / 2 is 3.5. The last row
// divides by zero only in operands that must be skipped, so it fails if one of them is evaluated.
TEST(Expr, Values) {
  ExpectAll({
      {"1 + 2 * 3 - -4", "11"},
      {"(1 + 2) * 3 % 5", "4"},
      {"10 - 3 - 2", "5"},
      {"[10 / 2, 7 / 2, 1.5 * 2, 1e3, 25e-1]", "[5,3.5,3.0,1000.0,2.5]"},
      {R"('it\'s ' + "\"x\"\n")", R"("it's \"x\"\n")"},
      {"net.host + ':' + string(net['port'])", R"("a.example:443")"},
      {"net.up && net.port >= 443.0 and not (net.host < 'a')", "true"},
      {"net.port == 80 ? 'plain' : net.port == 443 ? 'tls' : 'other'", R"("tls")"},
      {"[plan.ID, plan.NONE, plan['NO' + 'NE']]", R"(["7","",""])"},
      {"['ID' in plan, 'X' not in plan, 2.0 in [1, 2], '2' in [2]]", "[true,true,true,false]"},
      {"{a: 1, 'b c': [nil],}", R"({"a":1,"b c":[null]})"},
      {"{a: 1, b: 2} == {b: 2, a: 1}", "true"},
      {"{a: 1}.b ?? [4, 5][-1]", "5"},
      {"[int(plan.ID), int(-2.9), float('2'), bool('true'), len('né')]", "[7,-2,2.0,true,2]"},
      {"join(split(upper(net.host), '.'), '-')", R"("A-EXAMPLE")"},
      {"net.host matches '^a[.]' && net.host endsWith 'le' && !(net.host contains 'z')", "true"},
      {"[false && 1 / 0 > 0, true || 1 / 0 > 0, true ? 1 : 1 / 0]", "[false,true,1]"},
  });
}

// Columns count from 1. The first source fails though its condition is true, as names are checked
// in both branches.
TEST(Expr, Errors) {
  ExpectAll({
      {"true ? 1 : nett", "compile: unknown name nett at column 12"},
      {"net.hots", "compile: unknown name hots at column 5"},
      {"net['host'].size", "compile: unknown name size at column 13"},
      {"int(1, 2)", "compile: no function int of 2 argument(s) at column 1"},
      {"1 +", "compile: unexpected end at column 4"},
      {"1 2", "compile: unexpected token at column 3"},
      {"[1", "compile: expected \",\" at column 3"},
      {"'open", "compile: unterminated text at column 1"},
      {"12ab", "compile: malformed number at column 1"},
      {"1 / 0", "run: division by zero"},
      {"1 % 0", "run: division by zero"},
      {"9223372036854775807 + 1", "run: number out of range"},
      {"(-9223372036854775807 - 1) / -1", "run: number out of range"},
      {"net.host + 1", "run: cannot apply + to text and integer"},
      {"net.host && true", "run: expected boolean, got text"},
      {"int(net.host)", "run: text cannot be converted to integer"},
      {"[1][1]", "run: index out of range"},
  });
}

TEST(Expr, HostileSourcesEndInErrors) {
  // All of these but 1+ make the parser recurse; that one only builds a tall tree, which has its
  // own limit.
  for (std::string_view piece : {"(", "[", "!", "1+", "{a:", "1?1:"}) {
    EXPECT_THAT(Evaluate(text::Repeat(piece, 20'000) + "1"), HasSubstr("nested too deeply"));
  }
  // Each level turns every a into 16 of them. The fifth level starts with 65536, so 65537 pieces
  // times 16 is 1048592, just above the limit of 1048576.
  const std::string growth =
      text::Repeat("replace(", 12) + "'a'" + text::Repeat(", 'a', 'aaaaaaaaaaaaaaaa')", 12);
  EXPECT_EQ(Evaluate(growth), "run: text too long");

  // Each replacement stays within the limit for one text, as 1001 pieces times 1000 is below
  // 1048576, so it is the twenty results together that reach the limit on memory.
  const std::string thousand = "'" + std::string(1000, 'a') + "'";
  const std::string million = fmt::format("replace({0}, 'a', {0}),", thousand);
  EXPECT_EQ(Evaluate("[" + text::Repeat(million, 20) + "]"),
            "run: expression takes too much memory");
}

}  // namespace
}  // namespace tovak::expr
