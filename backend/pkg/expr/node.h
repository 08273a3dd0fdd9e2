// The tree of a compiled expression.

#pragma once

#include <string>
#include <vector>

#include "base/json/value.h"

namespace tovak::expr {

struct Node {
  enum class Kind {
    kLiteral,    // `value`.
    kVariable,   // `name`.
    kMember,     // Container, key; `value` is what a missing key gives.
    kOperation,  // `name` applied to the operands.
    kAnd,
    kOr,
    kCoalesce,
    kChoice,  // Condition, then, else.
    kList,
    kMap,  // Key, value, key, value...
  };

  Kind kind;
  std::string name;
  json::Value value;
  std::vector<Node> operands;
  int height = 1;
};

}  // namespace tovak::expr
