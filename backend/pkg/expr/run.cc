/*
 * Walks a tree of nodes and computes its value. Evaluate is the one way into a node: compute picks
 * the work by kind and calls back for the operands, and the size of each result is added to a sum
 * shared by the whole run. The first failure, or a sum above the budget, ends the run and becomes
 * its result.
 */
#include "backend/pkg/expr/expr.h"
#include "backend/pkg/expr/node.h"
#include "backend/pkg/expr/operations.h"

namespace tovak::expr {
namespace {

using json::Value;

// What one run may compute and copy in all, in bytes. Each step is bounded by itself, but a short
// expression can take thousands.
constexpr size_t kBudget = 8 << 20;

// A flat 64 for each value, plus the bytes of a string, plus the elements. A list of two 10-byte
// literals weighs 64 + 2 * 74 = 212; as the strings were charged when they were evaluated, it
// costs the run 360.
size_t weightOf(const Value& value) {
  size_t weight = 64;
  if (value.is_string()) weight += value.get_ref<const std::string&>().size();
  if (value.is_structured()) {
    for (const Value& element : value) weight += weightOf(element);
  }
  return weight;
}

Result<Value> member(const Value& container, const Value& key, const Value& missing) {
  if (container.is_object() && key.is_string()) {
    auto found = container.find(key.get_ref<const std::string&>());
    return found == container.end() ? missing : *found;
  }
  if (container.is_array() && key.is_number_integer()) {
    auto index = key.get<int64_t>();
    // Negative indexes count from the end: in a list of 3, -1 becomes 2, while -4 becomes -1 and
    // fails below.
    if (index < 0) index += std::ssize(container);
    if (index < 0 || index >= std::ssize(container)) return Fail("index out of range");
    return container[index];
  }
  return Fail("cannot index {} with {}", KindName(container), KindName(key));
}

Value pairUp(const Value::array_t& keys_and_values) {
  Value map = Value::object();
  for (size_t i = 0; i < keys_and_values.size(); i += 2) {
    // Operands alternate between key and value, so their count must be even. A repeated key keeps
    // the last value.
    map[json::ToText(keys_and_values[i])] = keys_and_values[i + 1];
  }
  return map;
}

class Machine {
 public:
  explicit Machine(const Value& variables) : variables_(variables) {}

  Result<Value> Evaluate(const Node& node) {
    Value value = TRY(compute(node));
    spent_ += weightOf(value);
    if (spent_ > kBudget) return Fail("expression takes too much memory");
    return value;
  }

 private:
  Result<Value> compute(const Node& node) {
    const std::vector<Node>& x = node.operands;
    switch (node.kind) {
      case Node::Kind::kLiteral:
        return node.value;
      case Node::Kind::kVariable:
        return json::Member(variables_, node.name);
      case Node::Kind::kOperation:
        return Apply(node.name, TRY(evaluateAll(x)));
      case Node::Kind::kAnd:
        // The right operand is neither evaluated nor checked for its type when the left one
        // decides.
        return TRY(test(x[0])) && TRY(test(x[1]));
      case Node::Kind::kOr:
        return TRY(test(x[0])) || TRY(test(x[1]));
      case Node::Kind::kChoice:
        return Evaluate(TRY(test(x[0])) ? x[1] : x[2]);
      case Node::Kind::kList:
        return Value(TRY(evaluateAll(x)));
      case Node::Kind::kMap:
        return pairUp(TRY(evaluateAll(x)));
      case Node::Kind::kMember: {
        auto values = TRY(evaluateAll(x));
        return member(values[0], values[1], node.value);
      }
      case Node::Kind::kCoalesce: {
        Value first = TRY(Evaluate(x[0]));
        // Only null falls through to the second operand; a failure in the first has already
        // returned.
        return first.is_null() ? Evaluate(x[1]) : first;
      }
    }
    std::unreachable();
  }

  Result<Value::array_t> evaluateAll(const std::vector<Node>& nodes) {
    Value::array_t values;
    for (const Node& node : nodes) values.push_back(TRY(Evaluate(node)));
    return values;
  }

  Result<bool> test(const Node& node) {
    Value value = TRY(Evaluate(node));
    if (!value.is_boolean()) return Fail("expected boolean, got {}", KindName(value));
    return value.get<bool>();
  }

  const Value& variables_;
  size_t spent_ = 0;
};

}  // namespace

Result<Value> Program::Run(const Value& variables) const {
  return Machine(variables).Evaluate(*root_);
}

}  // namespace tovak::expr
