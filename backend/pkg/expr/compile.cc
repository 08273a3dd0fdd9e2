/*
 * Turns the text of an expression into a tree of nodes. Compile splits the whole text into tokens,
 * then the parser reads them left to right with one position, from the loosest rule to the
 * tightest: choice, infix, prefix, postfix, primary. Names are checked against the shape on the
 * way, while the kinds of operands are left for the run. The first failure ends the work, and the
 * finished tree owns its texts, so neither source nor shape has to outlive it.
 */
#include <algorithm>

#include "backend/pkg/expr/expr.h"
#include "backend/pkg/expr/lexer.h"
#include "backend/pkg/expr/node.h"
#include "backend/pkg/expr/operations.h"

namespace tovak::expr {
namespace {

// Bounds the recursion of the parser, and that of everything that walks the tree.
constexpr int kMaxNesting = 100;
constexpr std::string_view kTooDeep = "expression is nested too deeply";

struct Infix {
  std::string_view symbol;
  int precedence;
  Node::Kind kind = Node::Kind::kOperation;
};

// clang-format off
constexpr Infix kInfixes[] = {
    {"||", 1, Node::Kind::kOr},  {"or", 1, Node::Kind::kOr},
    {"&&", 2, Node::Kind::kAnd}, {"and", 2, Node::Kind::kAnd},
    {"==", 3}, {"!=", 3}, {"<", 3}, {"<=", 3}, {">", 3}, {">=", 3},
    {"in", 3}, {"contains", 3}, {"startsWith", 3}, {"endsWith", 3}, {"matches", 3},
    {"??", 4, Node::Kind::kCoalesce},
    {"+", 5}, {"-", 5},
    {"*", 6}, {"/", 6}, {"%", 6},
};
// clang-format on
constexpr int kComparison = 3;

Node literal(json::Value value) {
  return {.kind = Node::Kind::kLiteral, .value = std::move(value)};
}

// Moves each node into the list; a braced initializer would copy whole subtrees, as its elements
// are const.
template <typename... Nodes>
std::vector<Node> nodes(Nodes... node) {
  std::vector<Node> list;
  (list.push_back(std::move(node)), ...);
  return list;
}

// A recursive-descent parser that checks names against their shapes as it goes.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const Shape& variables)
      : tokens_(std::move(tokens)), variables_(variables) {}

  Result<Node> Whole() {
    Node root = TRY(expression());
    if (peek().kind != Token::Kind::kEnd) return unexpected();
    return root;
  }

 private:
  // Looking past the last token gives the end token again. This relies on Tokenize never returning
  // an empty list.
  const Token& peek(size_t ahead = 0) const {
    return tokens_[std::min(position_ + ahead, tokens_.size() - 1)];
  }

  // A text literal never matches: its source has its quotes.
  bool accept(std::string_view source) {
    if (peek().source != source) return false;
    position_++;
    return true;
  }

  Result<void> expect(std::string_view source) {
    if (!accept(source)) return fail(peek(), fmt::format("expected \"{}\"", source));
    return {};
  }

  static Failure fail(const Token& at, std::string_view what) {
    return Fail("{} at column {}", what, at.column);
  }

  Failure unexpected() const {
    return fail(peek(), peek().kind == Token::Kind::kEnd ? "unexpected end" : "unexpected token");
  }

  // Every node with operands is built here, one higher than its tallest operand. The limit is
  // needed besides the one in descend, because a chain such as 1+1+1 grows in the loop of infix
  // without recursion: its heights are 2, then 3, and the hundredth plus would give 101.
  Result<Node> branch(Node::Kind kind, std::vector<Node> operands, std::string_view name = {}) {
    Node node{.kind = kind, .name = std::string(name), .operands = std::move(operands)};
    for (const Node& operand : node.operands)
      node.height = std::max(node.height, operand.height + 1);
    if (node.height > kMaxNesting) return fail(peek(), kTooDeep);
    return node;
  }

  // Every cycle of calls passes through here.
  Result<Node> descend(Result<Node> (Parser::*rule)()) {
    if (depth_ == kMaxNesting) return fail(peek(), kTooDeep);
    depth_++;
    Defer leave([this] { depth_--; });
    return (this->*rule)();
  }

  Result<Node> expression() { return descend(&Parser::choice); }

  // Both branches take a full expression, so a ? b : c ? d : e groups as a ? b : (c ? d : e).
  Result<Node> choice() {
    Node condition = TRY(infix(1));
    if (!accept("?")) return condition;
    Node then = TRY(expression());
    TRY(expect(":"));
    Node otherwise = TRY(expression());
    return branch(Node::Kind::kChoice,
                  nodes(std::move(condition), std::move(then), std::move(otherwise)));
  }

  // Reads operators of at least the given precedence. The right side asks for one more, so equal
  // operators group to the left: in 10 - 3 - 2 the right side of the first minus stops at 3, and
  // the loop then subtracts 2 from the result. In 1 + 2 * 3 the right side takes 2 * 3 whole.
  Result<Node> infix(int weakest) {
    Node left = TRY(prefix());
    while (true) {
      const bool negated = peek().source == "not";  // As in `a not in b`.
      const Infix* op = std::ranges::find(kInfixes, peek(negated).source, &Infix::symbol);
      if (op == std::end(kInfixes) || op->precedence < weakest) return left;
      // Comes after the precedence test, so that in a + b not in c the inner call returns b and
      // the outer one handles the not in.
      if (negated && op->precedence != kComparison) return unexpected();
      position_ += negated ? 2 : 1;

      Node right = TRY(infix(op->precedence + 1));
      left = TRY(branch(op->kind, nodes(std::move(left), std::move(right)), op->symbol));
      if (negated) left = TRY(branch(Node::Kind::kOperation, nodes(std::move(left)), "!"));
    }
  }

  // Prefix operators bind tighter than every infix one, so not a == b compares the negated a, but
  // looser than members, so -a.b negates a.b.
  Result<Node> prefix() {
    const std::string_view symbol = peek().source == "not" ? "!" : peek().source;
    if (symbol != "!" && symbol != "-" && symbol != "+") return postfix();
    position_++;
    return branch(Node::Kind::kOperation, nodes(TRY(descend(&Parser::prefix))), symbol);
  }

  Result<Node> postfix() {
    Node node = TRY(primary());
    const Shape* shape = nullptr;
    if (node.kind == Node::Kind::kVariable) {
      shape = &variables_.members.find(node.name)->second;
    }

    while (peek().source == "." || peek().source == "[") {
      const Token& at = peek(1);
      Node key = TRY(selector());
      // Read before shape moves on to the member, because it is the container that decides what a
      // missing key gives.
      const bool of_texts = shape && shape->kind == Shape::Kind::kTextMap;
      shape = TRY(memberShape(shape, key, at));
      node = TRY(branch(Node::Kind::kMember, nodes(std::move(node), std::move(key))));
      if (of_texts) node.value = "";
    }
    return node;
  }

  // `.name` or `[key]`.
  Result<Node> selector() {
    if (accept(".")) {
      if (peek().kind != Token::Kind::kName) return unexpected();
      return literal(tokens_[position_++].source);
    }
    position_++;
    Node key = TRY(expression());
    TRY(expect("]"));
    return key;
  }

  // Null where nothing is known.
  static Result<const Shape*> memberShape(const Shape* of, const Node& key, const Token& at) {
    if (!of || of->kind == Shape::Kind::kAny || of->kind == Shape::Kind::kTextMap) return nullptr;
    // A computed key is known only at run time, so it and the members below it go unchecked.
    if (key.kind != Node::Kind::kLiteral) return nullptr;
    const std::string name = json::ToText(key.value);
    auto member = of->members.find(name);
    if (member == of->members.end()) return fail(at, "unknown name " + name);
    return &member->second;
  }

  Result<Node> primary() {
    if (peek().kind == Token::Kind::kLiteral) return literal(tokens_[position_++].value);
    if (accept("true")) return literal(true);
    if (accept("false")) return literal(false);
    if (accept("nil")) return literal(nullptr);
    if (accept("[")) return branch(Node::Kind::kList, TRY(listUpTo("]")));
    if (accept("{")) return map();
    if (accept("(")) {
      Node inner = TRY(expression());
      TRY(expect(")"));
      return inner;
    }
    if (peek().kind != Token::Kind::kName) return unexpected();

    const Token& name = tokens_[position_++];
    if (accept("(")) return call(name);
    if (!variables_.members.contains(name.source)) {
      return fail(name, fmt::format("unknown name {}", name.source));
    }
    return Node{.kind = Node::Kind::kVariable, .name = std::string(name.source)};
  }

  Result<Node> call(const Token& name) {
    std::vector<Node> arguments = TRY(listUpTo(")"));
    // Word operators pass this test too: contains(a, b) builds the same node as a contains b.
    if (!HasOperation(name.source, arguments.size())) {
      return fail(name,
                  fmt::format("no function {} of {} argument(s)", name.source, arguments.size()));
    }
    return branch(Node::Kind::kOperation, std::move(arguments), name.source);
  }

  // A comma may follow the last element. If the text ends before the close, the demand for a comma
  // fails and stops the loop, as for [1 at column 3.
  Result<std::vector<Node>> listUpTo(std::string_view close) {
    std::vector<Node> elements;
    while (!accept(close)) {
      elements.push_back(TRY(expression()));
      if (peek().source != close) TRY(expect(","));
    }
    return elements;
  }

  Result<Node> map() {
    std::vector<Node> keys_and_values;
    while (!accept("}")) {
      const Token& key = peek();
      if (key.kind != Token::Kind::kName && key.kind != Token::Kind::kLiteral) return unexpected();
      position_++;
      // A bare name is the key itself, never a variable. Its token has a null value, which tells
      // it from a literal, so {nil: 1} has the key nil.
      keys_and_values.push_back(literal(key.value.is_null() ? json::Value(key.source) : key.value));
      TRY(expect(":"));
      keys_and_values.push_back(TRY(expression()));
      if (peek().source != "}") TRY(expect(","));
    }
    return branch(Node::Kind::kMap, std::move(keys_and_values));
  }

  const std::vector<Token> tokens_;
  const Shape& variables_;
  size_t position_ = 0;
  int depth_ = 0;
};

}  // namespace

Shape Shape::Of(const json::Value& example) {
  // An array says nothing of its elements, so it is left unchecked. A null counts as a scalar, so
  // a fixed member name below it is refused.
  if (!example.is_object()) return {example.is_array() ? Kind::kAny : Kind::kScalar, {}};
  Shape record{Kind::kRecord, {}};
  for (const auto& [name, value] : example.items()) record.members[name] = Of(value);
  return record;
}

Result<Program> Compile(std::string_view source, const Shape& variables) {
  Parser parser(TRY(Tokenize(source)), variables);
  return Program(std::make_shared<const Node>(TRY(parser.Whole())));
}

}  // namespace tovak::expr
