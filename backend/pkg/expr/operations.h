// The operators and functions that work on finished values. Those that choose which operands to
// evaluate are nodes of the tree instead.

#pragma once

#include <span>
#include <string_view>

#include "base/error/error.h"
#include "base/json/value.h"

namespace tovak::expr {

using Operands = std::span<const json::Value>;

bool HasOperation(std::string_view name, size_t operand_count);

// Applies the first operation of that name whose signature fits.
Result<json::Value> Apply(std::string_view name, Operands operands);

// "text", "integer", "list" and so on.
std::string_view KindName(const json::Value& value);

}  // namespace tovak::expr
