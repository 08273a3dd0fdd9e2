/*
 * Holds the operators and functions that work on finished values as rows of one table, found by
 * name and by the kinds of the operands. HasOperation answers at compile time whether a name takes
 * a given number of operands; Apply picks the row at run time and calls it. Because Apply checks
 * the kinds first, the functions in the rows read their operands without checking them again.
 * Arithmetic that can leave the range goes through finite or narrow, which turn that into an
 * error.
 */
#include "backend/pkg/expr/operations.h"

#include <algorithm>
#include <cmath>

#include "base/text/regex.h"
#include "base/text/text.h"

namespace tovak::expr {
namespace {

using json::Value;
using Outcome = Result<Value>;

struct Operation {
  std::string_view name;
  // A letter for each operand: t text, n number, i integer, b boolean, l list, m map, * anything.
  std::string_view signature;
  Result<json::Value> (*apply)(Operands);
};

constexpr ErrorKind kErrDivisionByZero{"division by zero"};
constexpr ErrorKind kErrOverflow{"number out of range"};

// Nested replacements and joins multiply the size of a text, so a short expression could otherwise
// take all memory.
constexpr size_t kMaxTextSize = 1 << 20;
constexpr ErrorKind kErrTooLong{"text too long"};

const std::string& str(const Value& value) { return value.get_ref<const std::string&>(); }
int64_t integer(const Value& value) { return value.get<int64_t>(); }
// Also takes an integer, which is how 1 + 2.5 can use a float row; beyond 2^53 the integer may be
// rounded.
double real(const Value& value) { return value.get<double>(); }

// Infinity and NaN have no form in JSON, so they must not become values.
Outcome finite(double value) {
  if (!std::isfinite(value)) return Fail(kErrOverflow);
  return value;
}

// No sum, difference or product of two 64-bit integers overflows this.
__int128 wide(const Value& value) { return integer(value); }

// The sum of 9223372036854775807 and 1 is exact in 128 bits and is refused only here.
Outcome narrow(__int128 value) {
  if (value < INT64_MIN || value > INT64_MAX) return Fail(kErrOverflow);
  return static_cast<int64_t>(value);
}

Outcome divide(Operands x) {
  // Has to come first, as an integer remainder by zero is undefined.
  if (real(x[1]) == 0) return Fail(kErrDivisionByZero);
  // An exact integer quotient stays an integer, so 10 / 2 gives 5, while 7 / 2 falls through to
  // 3.5. The wide type matters for the smallest integer divided by -1, which overflows 64 bits;
  // here narrow refuses it.
  if (x[0].is_number_integer() && x[1].is_number_integer() && wide(x[0]) % wide(x[1]) == 0) {
    return narrow(wide(x[0]) / wide(x[1]));
  }
  return finite(real(x[0]) / real(x[1]));
}

Outcome remainder(Operands x) {
  if (integer(x[1]) == 0) return Fail(kErrDivisionByZero);
  return narrow(wide(x[0]) % wide(x[1]));
}

// Maps are equal whatever the order of their keys.
bool equal(const Value& a, const Value& b) { return json::Sorted(a) == json::Sorted(b); }

Outcome inList(Operands x) {
  // Sorted once, not for each element. Numbers compare by value and text never equals a number, so
  // 2.0 is in [1, 2] but '2' is not in [2].
  const Value wanted = json::Sorted(x[0]);
  return std::ranges::any_of(x[1],
                             [&](const Value& element) { return json::Sorted(element) == wanted; });
}

Outcome matches(Operands x) {
  auto pattern = text::Regex::Compile(str(x[1]));
  // The error leaves out the pattern, which may come from a variable.
  if (!pattern) return Fail("invalid regular expression");
  return pattern->Matches(str(x[0]));
}

Outcome truncate(Operands x) {
  // Written as a negation so that NaN fails too. Casting a float of 2^63 or more would be
  // undefined; within the range the cast drops the fraction, so -2.9 gives -2.
  if (!(std::abs(real(x[0])) < 0x1p63)) return Fail(kErrOverflow);
  return static_cast<int64_t>(real(x[0]));
}

// The parsers' own errors quote the text.
template <typename T>
Outcome converted(const Result<T>& parsed, std::string_view kind) {
  if (!parsed) return Fail("text cannot be converted to {}", kind);
  return *parsed;
}

Outcome split(Operands x) {
  if (str(x[1]).empty()) return Fail("split needs a separator");
  Value pieces = Value::array();
  for (std::string_view piece : text::Split(str(x[0]), str(x[1]))) pieces.push_back(piece);
  return pieces;
}

Outcome joined(std::span<const std::string_view> pieces, std::string_view separator) {
  // Checked before the text is built. Only the separators are counted, as the pieces come from
  // values that already exist.
  if (pieces.size() * separator.size() > kMaxTextSize) return Fail(kErrTooLong);
  return text::Join(pieces, separator);
}

Outcome join(Operands x) {
  std::vector<std::string> pieces;
  for (const Value& element : x[0]) pieces.push_back(json::ToText(element));
  // The views point into the strings of pieces, which must live until the text is joined.
  return joined(std::vector<std::string_view>(pieces.begin(), pieces.end()), str(x[1]));
}

// Splits at the old text and joins with the new one: replacing - in a-b-c joins the pieces a, b
// and c. An empty old text changes nothing.
Outcome replace(Operands x) {
  if (str(x[1]).empty()) return x[0];
  return joined(text::Split(str(x[0]), str(x[1])), str(x[2]));
}

// The stated return type lets bodies that give a bool, an integer or a Result share one type of
// function pointer.
#define YIELD(expression) [](Operands x) -> Outcome { return expression; }

// clang-format off
constexpr Operation kOperations[] = {
    {"!",          "b",   YIELD(!x[0].get<bool>())},
    {"-",          "i",   YIELD(narrow(-wide(x[0])))},
    {"-",          "n",   YIELD(-real(x[0]))},
    {"+",          "n",   YIELD(x[0])},

    {"+",          "ii",  YIELD(narrow(wide(x[0]) + wide(x[1])))},
    {"+",          "nn",  YIELD(finite(real(x[0]) + real(x[1])))},
    {"+",          "tt",  YIELD(str(x[0]) + str(x[1]))},
    {"-",          "ii",  YIELD(narrow(wide(x[0]) - wide(x[1])))},
    {"-",          "nn",  YIELD(finite(real(x[0]) - real(x[1])))},
    {"*",          "ii",  YIELD(narrow(wide(x[0]) * wide(x[1])))},
    {"*",          "nn",  YIELD(finite(real(x[0]) * real(x[1])))},
    {"/",          "nn",  divide},
    {"%",          "ii",  remainder},

    {"==",         "**",  YIELD(equal(x[0], x[1]))},
    {"!=",         "**",  YIELD(!equal(x[0], x[1]))},
    {"<",          "nn",  YIELD(x[0] < x[1])},
    {"<",          "tt",  YIELD(x[0] < x[1])},
    {"<=",         "nn",  YIELD(x[0] <= x[1])},
    {"<=",         "tt",  YIELD(x[0] <= x[1])},
    {">",          "nn",  YIELD(x[0] > x[1])},
    {">",          "tt",  YIELD(x[0] > x[1])},
    {">=",         "nn",  YIELD(x[0] >= x[1])},
    {">=",         "tt",  YIELD(x[0] >= x[1])},

    {"in",         "*l",  inList},
    {"in",         "tm",  YIELD(x[1].contains(str(x[0])))},
    {"contains",   "tt",  YIELD(str(x[0]).contains(str(x[1])))},
    {"startsWith", "tt",  YIELD(str(x[0]).starts_with(str(x[1])))},
    {"endsWith",   "tt",  YIELD(str(x[0]).ends_with(str(x[1])))},
    {"matches",    "tt",  matches},

    {"int",        "i",   YIELD(x[0])},
    {"int",        "n",   truncate},
    {"int",        "t",   YIELD(converted(text::ParseInt64(str(x[0])), "integer"))},
    {"float",      "n",   YIELD(real(x[0]))},
    {"float",      "t",   YIELD(converted(text::ParseFloat(str(x[0])), "float"))},
    {"bool",       "b",   YIELD(x[0])},
    {"bool",       "t",   YIELD(converted(text::ParseBool(str(x[0])), "boolean"))},
    {"string",     "*",   YIELD(json::ToText(x[0]))},

    {"len",        "t",   YIELD(static_cast<int64_t>(text::RuneCount(str(x[0]))))},
    {"len",        "l",   YIELD(std::ssize(x[0]))},
    {"len",        "m",   YIELD(std::ssize(x[0]))},
    {"lower",      "t",   YIELD(text::ToLower(str(x[0])))},
    {"upper",      "t",   YIELD(text::ToUpper(str(x[0])))},
    {"trim",       "t",   YIELD(text::TrimSpace(str(x[0])))},
    {"trimPrefix", "tt",  YIELD(text::TrimPrefix(str(x[0]), str(x[1])))},
    {"trimSuffix", "tt",  YIELD(text::TrimSuffix(str(x[0]), str(x[1])))},
    {"split",      "tt",  split},
    {"join",       "lt",  join},
    {"replace",    "ttt", replace},
};
// clang-format on

#undef YIELD

// An integer fits both i and n. A null fits only the letter for anything, so nil can be tested for
// equality but not added.
bool fits(char letter, const Value& value) {
  switch (letter) {
    case 't':
      return value.is_string();
    case 'n':
      return value.is_number();
    case 'i':
      return value.is_number_integer();
    case 'b':
      return value.is_boolean();
    case 'l':
      return value.is_array();
    case 'm':
      return value.is_object();
    default:
      return true;
  }
}

}  // namespace

bool HasOperation(std::string_view name, size_t operand_count) {
  return std::ranges::any_of(kOperations, [&](const Operation& operation) {
    return operation.name == name && operation.signature.size() == operand_count;
  });
}

// The first row that fits wins, so a row for integers has to stand before the one for numbers: 1 +
// 2 takes the row ii and gives 3, while 1 + 2.0 takes nn and gives 3.0. A different number of
// operands never fits.
Result<Value> Apply(std::string_view name, Operands operands) {
  for (const Operation& operation : kOperations) {
    if (operation.name == name && std::ranges::equal(operation.signature, operands, fits)) {
      return operation.apply(operands);
    }
  }
  std::vector<std::string_view> kinds;
  for (const Value& operand : operands) kinds.push_back(KindName(operand));
  return Fail("cannot apply {} to {}", name, text::Join(kinds, " and "));
}

std::string_view KindName(const Value& value) {
  if (value.is_string()) return "text";
  if (value.is_boolean()) return "boolean";
  // Asked before is_number, which is true of integers as well.
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "float";
  if (value.is_array()) return "list";
  if (value.is_object()) return "map";
  return "nil";
}

}  // namespace tovak::expr
