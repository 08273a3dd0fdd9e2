// YAML documents, read into a plain tree or a record, and written from dynamic values.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/json/json.h"

namespace tovak::yaml {

// Aliases and merge keys are already resolved, and no mapping has a key twice.
struct Node {
  enum class Kind { kNull, kPlain, kQuoted, kSequence, kMapping };

  bool IsScalar() const { return kind == Kind::kPlain || kind == Kind::kQuoted; }

  // A plain scalar becomes the boolean, integer (also 0x1f, 0o17 and 017) or floating-point number
  // that it spells, and otherwise a text. Mappings keep their order.
  json::Value ToValue() const;

  Kind kind = Kind::kNull;
  int line = 0;
  std::string key;   // For a child of a mapping.
  std::string text;  // Of a scalar, as it was written: "1.0", "0700".
  std::vector<Node> children;
};

inline constexpr ErrorKind kErrEmpty{"EOF"};

// Reads the first document; a text without one fails with kErrEmpty. Nesting and the growth through
// aliases are bounded. Errors give the line, and quote no value.
Result<Node> Parse(std::string_view text);

// The top-level mapping as an object, which is empty for an empty or null document.
Result<json::Value> ParseMapping(std::string_view text);

// What Read is built on.
Result<void> Decode(const Node& node, const json::codec::Type& type, void* target);

// Reads a record by its JSON field table. A field's YAML key is its JSON key in snake case:
// "min_mb" for "MinMB". Unknown keys pass and null leaves the default. A text field takes any
// scalar as it was written, and a boolean one also yes, no, on and off.
template <typename T>
Result<T> Read(std::string_view text) {
  T record{};
  TRY(Decode(TRY(Parse(text)), json::codec::kOf<T>, &record));
  return record;
}

// Block style. Keys ascend, with runs of digits compared as numbers and letters before other
// characters. A text is quoted wherever any YAML reader might take it for something else.
std::string Dump(const json::Value& value);

}  // namespace tovak::yaml
