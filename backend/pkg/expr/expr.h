// The expression language of component schemas. docs/components.md describes it for package
// authors.
//
//   auto program = TRY(expr::Compile("port > 0 ? host + ':' + string(port) : host", shape));
//   json::Value address = TRY(program.Run(variables));
//
// It has no loops and no side effects, and its nesting and memory are bounded, so any text may be
// given to it. Variables may hold secrets: errors name the kinds of values, never the values.

#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/json/value.h"

namespace tovak::expr {

// What is known of a value before it exists, so that a misspelt name fails when compiled, even in a
// branch that is never taken.
struct Shape {
  enum class Kind {
    kAny,      // Nothing is known.
    kScalar,   // Has no members.
    kRecord,   // Has exactly `members`.
    kTextMap,  // Has any key; one that is missing gives the empty text.
  };

  // Every object in `example` becomes a record.
  static Shape Of(const json::Value& example);

  Kind kind = Kind::kAny;
  std::map<std::string, Shape, std::less<>> members;
};

struct Node;

// Immutable and cheap to copy.
class Program {
 public:
  explicit Program(std::shared_ptr<const Node> root) : root_(std::move(root)) {}

  // `variables` is an object of the shape that the program was compiled for.
  Result<json::Value> Run(const json::Value& variables) const;

 private:
  std::shared_ptr<const Node> root_;
};

// The members of `variables` are the names that the expression may use.
Result<Program> Compile(std::string_view source, const Shape& variables);

}  // namespace tovak::expr
