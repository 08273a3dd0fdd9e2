/*
 * Writes a JSON value as block-style YAML into one string that grows from front to back. Dump
 * starts the recursive write at column 0; it sorts each object's keys with keyBefore and leaves
 * scalars and empty containers to inlineForm. Texts and keys alike pass through textScalar, which
 * quotes those that might not read back as text.
 */
#include <algorithm>
#include <cmath>

#include "base/text/regex.h"
#include "base/text/text.h"
#include "base/yaml/yaml.h"

namespace tovak::yaml {
namespace {

using json::Value;

constexpr size_t kIndent = 4;

// Takes a run of digits off the front, and returns what orders it by value however long it is.
std::pair<size_t, std::string_view> takeNumber(std::string_view& text) {
  std::string_view digits = text.substr(0, text.find_first_not_of("0123456789"));
  text.remove_prefix(digits.size());
  // Without leading zeros the longer run is the larger number: "10" gives {2, "10"}, which comes
  // after {1, "9"}.
  digits = text::TrimLeft(digits, "0");
  return {digits.size(), digits};
}

bool keyBefore(const std::string& first, const std::string& second) {
  // False sorts before true, so letters come first and the rest follow by byte.
  auto rank = [](unsigned char c) { return std::pair(!text::IsLetter(c), c); };
  std::string_view a = first;
  std::string_view b = second;
  while (!a.empty() && !b.empty()) {
    if (text::IsDigit(a[0]) && text::IsDigit(b[0])) {
      if (auto order = takeNumber(a) <=> takeNumber(b); order != 0) return order < 0;
    } else if (a[0] != b[0]) {
      return rank(a[0]) < rank(b[0]);
    } else {
      a.remove_prefix(1);
      b.remove_prefix(1);
    }
  }
  // A key that ends first goes first. Keys that differ just in leading zeros, such as "a01" and
  // "a1", are told apart by the plain comparison.
  return a.empty() != b.empty() ? a.empty() : first < second;
}

bool canStayPlain(const std::string& scalar) {
  // Refuses the empty text, a lone dash, a colon or blank at the end, and all that is not
  // printable ASCII.
  static const text::Regex kHarmless(R"(^([\w/$(^+.]|-[!-~])([ -~]*[!-9;-~])?$)");
  // Besides what this reader resolves, what those of YAML 1.1 do: yes, dates and base 60.
  static const text::Regex kAmbiguous(
      R"(: | #|^(---|\.\.\.)|^-:$|^(?i:null|y|n|yes|no|on|off)$|^\d{4}-\d\d?-\d\d?($|[Tt ])|)"
      R"(^[-+]?\d[\d_]*(:[0-5]?\d)+(\.[\d_]*)?$|^[-+]?0x[\da-fA-F_]+$|^[-+]?[\d.]+[eE][-+]?\d+$)");
  return kHarmless.Matches(scalar) && !kAmbiguous.Matches(scalar) &&
         Node{.kind = Node::Kind::kPlain, .text = scalar}.ToValue().is_string();
}

// YAML's double-quoted style knows every escape that text::Quote writes.
std::string textScalar(const std::string& scalar) {
  return canStayPlain(scalar) ? scalar : text::Quote(scalar);
}

std::string inlineForm(const Value& value) {
  if (value.is_string()) return textScalar(value.get<std::string>());
  if (!value.is_number_float()) return value.dump();
  const auto real = value.get<double>();
  if (std::isnan(real)) return ".nan";
  if (std::isinf(real)) return real < 0 ? "-.inf" : ".inf";
  return text::FormatFloat(real);
}

// Empty containers stay inline as [] or {}, because a key with nothing below it would read back as
// null.
bool isBlock(const Value& value) { return value.is_structured() && !value.empty(); }

// The first line goes where `out` ends; the others are indented to `column`.
void write(std::string& out, const Value& value, size_t column) {
  if (!isBlock(value)) {
    out += inlineForm(value) + '\n';
    return;
  }
  auto indent = [&] {
    // Does nothing in mid-line, so the first key of a mapping in a list follows its "- " directly.
    if (out.ends_with('\n')) out.append(column, ' ');
  };
  if (value.is_array()) {
    for (const Value& element : value) {
      indent();
      out += "- ";
      write(out, element, column + 2);
    }
    return;
  }

  std::vector<std::string> keys;
  for (const auto& entry : value.items()) keys.push_back(entry.key());
  std::ranges::sort(keys, keyBefore);
  for (const std::string& key : keys) {
    indent();
    out += textScalar(key) + (isBlock(value[key]) ? ":\n" : ": ");
    write(out, value[key], column + kIndent);
  }
}

}  // namespace

std::string Dump(const Value& value) {
  std::string out;
  write(out, value, 0);
  return out;
}

}  // namespace tovak::yaml
