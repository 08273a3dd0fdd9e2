/*
 * Fills C++ data from a parsed node tree by walking the tree and a JSON codec type side by side.
 * Decode chooses by the type's shape and recurses through decodeRecord and decodeChildren down to
 * the leaves, where leafValue picks what the type's own reader gets. The first failure goes
 * straight up, so a target may be left partly filled.
 */
#include <algorithm>

#include "base/text/text.h"
#include "base/yaml/yaml.h"

namespace tovak::yaml {
namespace {

using json::codec::kOf;
using json::codec::Shape;
using json::codec::Type;

// An underscore goes before a capital that follows a small letter or precedes one: "HTTPPort"
// gives "http_port".
std::string snakeCase(std::string_view key) {
  auto upper = [&](size_t i) { return i < key.size() && key[i] >= 'A' && key[i] <= 'Z'; };
  auto lower = [&](size_t i) { return i < key.size() && key[i] >= 'a' && key[i] <= 'z'; };
  std::string words;
  for (size_t i = 0; i < key.size(); i++) {
    if (i > 0 && upper(i) && (lower(i - 1) || lower(i + 1))) words += '_';
    words += key[i];
  }
  return text::ToLower(words);
}

Failure mismatch(const Node& node, std::string_view what) {
  return Fail("yaml: line {}: {} {}", node.line, node.key.empty() ? "value" : node.key, what);
}

// A quoted "yes" is no boolean: only plain words are translated here.
json::Value leafValue(const Node& node, const Type& type) {
  if (&type == &kOf<std::string> && node.IsScalar()) return node.text;
  if (&type == &kOf<bool> && node.kind == Node::Kind::kPlain) {
    const std::string word = text::ToLower(node.text);
    if (word == "yes" || word == "on") return true;
    if (word == "no" || word == "off") return false;
  }
  return node.ToValue();
}

Result<void> decodeRecord(const Node& node, const Type& type, void* record) {
  if (node.kind != Node::Kind::kMapping) return mismatch(node, "must be a mapping");
  for (const json::codec::Slot& slot : type.slots()) {
    auto child = std::ranges::find(node.children, snakeCase(slot.key), &Node::key);
    // A field without a matching child keeps the value it had.
    if (child == node.children.end()) continue;
    TRY(Decode(*child, *slot.type, static_cast<char*>(record) + slot.offset));
  }
  return {};
}

Result<void> decodeChildren(const Node& node, const Type& type, void* container) {
  for (const Node& child : node.children) {
    // The element is added before it is decoded, so a null child still takes its place in the
    // container.
    TRY(Decode(child, type.element(), type.add(container, child.key)));
  }
  return {};
}

}  // namespace

Result<void> Decode(const Node& node, const Type& type, void* target) {
  // Tested before the shape, so null is accepted even where a list, a mapping or a number is
  // expected.
  if (node.kind == Node::Kind::kNull) return {};
  switch (type.shape) {
    case Shape::kAny:
      *static_cast<json::Value*>(target) = json::Sorted(node.ToValue());
      return {};
    case Shape::kOptional:
      return Decode(node, type.element(), type.add(target, {}));
    case Shape::kRecord:
      return decodeRecord(node, type, target);
    case Shape::kList:
      if (node.kind != Node::Kind::kSequence) return mismatch(node, "must be a list");
      return decodeChildren(node, type, target);
    case Shape::kMap:
      if (node.kind != Node::Kind::kMapping) return mismatch(node, "must be a mapping");
      return decodeChildren(node, type, target);
    case Shape::kLeaf:
      if (!type.read(target, leafValue(node, type))) return mismatch(node, "has the wrong type");
      return {};
  }
  std::unreachable();
}

}  // namespace tovak::yaml
