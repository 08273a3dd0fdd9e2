// Any text compiles and runs, or fails with an error that shows no variable's value.

#include "backend/pkg/expr/expr.h"
#include "fuzz/fuzz.h"

namespace tovak::fuzz {

void Fuzz(std::string_view input) {
  static const json::Value kVariables = *json::Parse(R"({
    "text": "s3cr3t-ü", "port": 443, "ratio": 0.5, "on": true, "list": [1, "two", null],
    "state": {"mode": "direct", "configs": {"SITE": "main"}}})");
  static const expr::Shape kShape = [] {
    expr::Shape shape = expr::Shape::Of(kVariables);
    shape.members["state"].members["configs"] = {.kind = expr::Shape::Kind::kTextMap};
    return shape;
  }();

  const auto program = expr::Compile(input, kShape);
  if (!program) return;
  const auto value = program->Run(kVariables);
  Require(value || !value.error().message().contains("s3cr3t"));
}

}  // namespace tovak::fuzz
