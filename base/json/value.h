// JSON of no fixed shape. For records, see base/json/json.h.

#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error/error.h"

namespace tovak::json {

// Objects keep their keys in insertion order. Its accessors throw on a wrong type, so read outside
// input with the functions below. Beware of braces: `Value v{other}` is an array of one.
using Value = nlohmann::ordered_json;

// The whole text must be one value. Of a key given twice the later value holds.
Result<Value> Parse(std::string_view text);

struct WriteOptions {
  int indent = 0;  // Blanks for each level; 0 is compact.
};

// Whole floating-point numbers are written as 8080, NaN as null and invalid UTF-8 as U+FFFD.
std::string Dump(const Value& value, WriteOptions options = {});

// With the keys of every object in ascending byte order.
Value Sorted(Value value);
// Sorted, and with every number as floating point, so that how a client spelt it does not matter.
Value Normalized(Value value);

// The default text form, as log lines and environment files show a value: a text as it is,
// "<nil>", "true", "8080", "1e+06" (floating point only), "[a b]", "map[k:v]".
std::string ToText(const Value& value);

// A member of an object; null when it is absent or `object` is no object.
const Value& Member(const Value& object, std::string_view key);

// None for a value of another type.
std::optional<std::string> AsString(const Value& value);
std::optional<bool> AsBool(const Value& value);
std::optional<double> AsNumber(const Value& value);
std::optional<int64_t> AsInt(const Value& value);  // Only when written as an integer.

}  // namespace tovak::json
