#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/json/value.h"

namespace tovak::expr {

struct Token {
  enum class Kind { kLiteral, kName, kSymbol, kEnd };

  Kind kind;
  std::string_view source;
  size_t column;
  json::Value value;  // Of a literal.
};

// The last token is the end.
Result<std::vector<Token>> Tokenize(std::string_view source);

}  // namespace tovak::expr
