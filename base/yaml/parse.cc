/*
 * Builds Node trees from YAML text and resolves plain scalars to JSON values. Parse lets yaml-cpp
 * send the events of one document to a TreeBuilder, which keeps the open collections on a stack
 * and hands each finished node to its parent. A mapping collects keys and values in turn until
 * pairUp joins them at its end. Scalars stay text in the tree; their types are settled when
 * ToValue calls resolvePlain. Refusals travel as yaml-cpp exceptions, which Parse turns into error
 * results.
 */
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "base/text/regex.h"
#include "base/text/text.h"
#include "base/yaml/yaml.h"

namespace tovak::yaml {
namespace {

// Holds for aliased content too, and so bounds the recursion of chargeCopy and ToValue.
constexpr size_t kMaxDepth = 100;
// What anchors and aliases may copy in all, in bytes.
constexpr size_t kMaxCopied = 32 << 20;

[[noreturn]] void refuse(int line, const std::string& why) {
  YAML::Mark mark;
  // Marks count lines from 0 and nodes from 1; Parse adds the 1 again.
  mark.line = line - 1;
  throw YAML::ParserException(mark, why);
}

// Turns the keys and values that alternate in `mapping` into keyed children.
void pairUp(Node& mapping) {
  std::vector<Node> items = std::exchange(mapping.children, {});
  std::vector<Node> merged;
  std::set<std::string> seen;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    const Node& key = items[i];
    Node& value = items[i + 1];
    // A quoted "<<" is an ordinary key. A plain one takes a mapping, or a list of them whose
    // elements are merged in order.
    if (key.kind == Node::Kind::kPlain && key.text == "<<") {
      if (value.kind != Node::Kind::kSequence)
        merged.push_back(std::move(value));
      else
        std::ranges::move(value.children, std::back_inserter(merged));
      continue;
    }
    // This refuses null keys as well as lists and mappings.
    if (!key.IsScalar()) refuse(key.line, "mapping key is not a text");
    if (!seen.insert(key.text).second) {
      refuse(key.line, fmt::format("mapping key {} already defined", text::Quote(key.text)));
    }
    value.key = key.text;
    mapping.children.push_back(std::move(value));
  }

  // Runs after the mapping's own keys are all in `seen`, so these win wherever "<<" stands, and an
  // earlier source wins over a later one: {<<: {x: 1, y: 2}, y: 3} gives y 3 and x 1.
  for (Node& source : merged) {
    if (source.kind != Node::Kind::kMapping) refuse(source.line, "only mappings can be merged");
    for (Node& child : source.children) {
      if (seen.insert(child.key).second) mapping.children.push_back(std::move(child));
    }
  }
}

class TreeBuilder final : public YAML::EventHandler {
 public:
  Node TakeRoot() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    add({.line = mark.line + 1}, anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    // yaml-cpp reports "!" for a quoted or block scalar. Under other tags the text is still
    // resolved as if it were plain.
    const bool is_text = tag == "!" || tag == "tag:yaml.org,2002:str";
    add({.kind = is_text ? Node::Kind::kQuoted : Node::Kind::kPlain,
         .line = mark.line + 1,
         .text = value},
        anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // An anchor is recorded when its node is complete, so an alias inside the node that it names
    // finds nothing.
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) refuse(mark.line + 1, "anchor contains itself");
    // Charged before the copy is made, so an expansion over the limit is never built.
    chargeCopy(found->second, open_.size());
    add(found->second, YAML::NullAnchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(Node::Kind::kSequence, mark, anchor);
  }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(Node::Kind::kMapping, mark, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapEnd() override {
    // Must come before close, which may store a copy under the anchor: aliases need the keyed
    // children, not the alternating items.
    pairUp(open_.back().first);
    close();
  }

 private:
  void open(Node::Kind kind, const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (open_.size() == kMaxDepth) refuse(mark.line + 1, "nested too deeply");
    open_.emplace_back(Node{.kind = kind, .line = mark.line + 1}, anchor);
  }

  void close() {
    // The node leaves the stack first, so that add finds its parent on top, or an empty stack for
    // the root.
    auto [node, anchor] = std::move(open_.back());
    open_.pop_back();
    add(std::move(node), anchor);
  }

  void add(Node node, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) {
      chargeCopy(node, open_.size());
      anchors_[anchor] = node;
    }
    if (open_.empty())
      root_ = std::move(node);
    else
      open_.back().first.children.push_back(std::move(node));
  }

  // Adds up the whole subtree for each copy; the total is never reset. `depth` is where the copy
  // will stand, so aliases cannot nest deeper than written collections may.
  void chargeCopy(const Node& node, size_t depth) {
    copied_ += sizeof node + node.key.size() + node.text.size();
    if (copied_ > kMaxCopied || depth > kMaxDepth) refuse(node.line, "excessive aliasing");
    for (const Node& child : node.children) chargeCopy(child, depth + 1);
  }

  Node root_;
  // The innermost collection is last, each with the anchor to record when it closes.
  std::vector<std::pair<Node, YAML::anchor_t>> open_;
  std::map<YAML::anchor_t, Node> anchors_;
  size_t copied_ = 0;
};

std::optional<int64_t> toInteger(std::string_view digits) {
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  // A lone zero would otherwise lose its only digit as the octal prefix.
  if (digits == "0") return 0;

  constexpr std::pair<std::string_view, int> kBases[] = {
      {"0x", 16}, {"0o", 8}, {"0b", 2}, {"0", 8}, {"", 10}};
  // The first match wins, so "0x" has to stand before "0", and the empty prefix makes sure that
  // one is found. "0750" becomes "750" in base 8, which is 488.
  auto [prefix, base] =
      *std::ranges::find_if(kBases, [&](const auto& b) { return digits.starts_with(b.first); });
  digits.remove_prefix(prefix.size());
  // Stops a second sign behind the first or behind a prefix, as in "--5" or "0x-5".
  if (digits.empty() || !text::IsHexDigit(digits.front())) return std::nullopt;
  return text::ToInt<int64_t>(fmt::format("{}{}", negative ? "-" : "", digits), base);
}

json::Value resolvePlain(const std::string& plain) {
  static const text::Regex kFloat(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  static const text::Regex kInfinity(R"(^[-+]?\.(inf|Inf|INF)$)");
  using Limits = std::numeric_limits<double>;

  if (plain == "true" || plain == "True" || plain == "TRUE") return true;
  if (plain == "false" || plain == "False" || plain == "FALSE") return false;
  // Words leave before underscores are dropped, or "_1" would turn into the number 1.
  if (plain.empty() || text::IsLetter(plain.front()) || plain.front() == '_') return plain;
  if (plain == ".nan" || plain == ".NaN" || plain == ".NAN") return Limits::quiet_NaN();
  if (kInfinity.Matches(plain)) return plain[0] == '-' ? -Limits::infinity() : Limits::infinity();

  const std::string number = text::ReplaceAll(plain, "_", "");
  // Integers go first, since kFloat matches bare digits too.
  if (auto integer = toInteger(number)) return *integer;
  if (auto real = text::ParseFloat(number); real && kFloat.Matches(number)) return *real;
  return plain;
}

}  // namespace

json::Value Node::ToValue() const {
  json::Value value;
  switch (kind) {
    case Kind::kNull:
      break;
    case Kind::kPlain:
      return resolvePlain(text);
    case Kind::kQuoted:
      return text;
    case Kind::kSequence:
      value = json::Value::array();
      for (const Node& child : children) value.push_back(child.ToValue());
      break;
    case Kind::kMapping:
      value = json::Value::object();
      // The keys of a parsed mapping are unique, so no child overwrites another.
      for (const Node& child : children) value[child.key] = child.ToValue();
      break;
  }
  return value;
}

Result<Node> Parse(std::string_view text) {
  try {
    std::istringstream stream{std::string(text)};
    TreeBuilder builder;
    if (!YAML::Parser(stream).HandleNextDocument(builder)) return Fail(kErrEmpty);
    return builder.TakeRoot();
  } catch (const YAML::Exception& error) {
    return Fail("yaml: line {}: {}", error.mark.line + 1, error.msg);
  }
}

Result<json::Value> ParseMapping(std::string_view text) {
  auto root = Parse(text);
  // Only the lack of a document counts as an empty mapping; other errors are passed on.
  if (!root && !root.error().Is(kErrEmpty)) return Fail(root.error());
  if (!root || root->kind == Node::Kind::kNull) return json::Value::object();
  if (root->kind != Node::Kind::kMapping) return Fail("yaml: line {}: not a mapping", root->line);
  return root->ToValue();
}

}  // namespace tovak::yaml
