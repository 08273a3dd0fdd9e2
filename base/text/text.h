// Strings: cutting, joining, case, quoting and numbers. Text is UTF-8 but need not be valid.
// Functions that return views return views into their argument.

#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace tovak::text {

// Without Unicode white space at either end.
std::string_view TrimSpace(std::string_view text);
// Without any of the bytes in `cutset`.
std::string_view Trim(std::string_view text, std::string_view cutset);
std::string_view TrimLeft(std::string_view text, std::string_view cutset);
std::string_view TrimRight(std::string_view text, std::string_view cutset);
// Without one leading `prefix` or trailing `suffix`, if it is there.
std::string_view TrimPrefix(std::string_view text, std::string_view prefix);
std::string_view TrimSuffix(std::string_view text, std::string_view suffix);

// What lies before and after the first, or last, `separator`; none when there is none.
using Halves = std::pair<std::string_view, std::string_view>;
std::optional<Halves> Cut(std::string_view text, std::string_view separator);
std::optional<Halves> CutLast(std::string_view text, std::string_view separator);

// Keeps empty pieces, so there is always at least one. The last of `limit` pieces takes the rest.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator,
                                    size_t limit = std::string_view::npos);
// The runs between white space.
std::vector<std::string_view> Fields(std::string_view text);
// Lines without their "\n" or "\r\n". A final line break starts no further line.
std::vector<std::string_view> Lines(std::string_view text);

std::string Join(std::span<const std::string> pieces, std::string_view separator);
std::string Join(std::span<const std::string_view> pieces, std::string_view separator);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::string Repeat(std::string_view text, size_t count);

std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualFold(std::string_view a, std::string_view b);

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// One or more ASCII digits and nothing else.
bool IsDigits(std::string_view text);

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Rune {
  char32_t value;
  size_t size;  // In bytes.
  bool valid;
};
// The first character of a non-empty text. A stray byte reads as U+FFFD, of size 1.
Rune DecodeRune(std::string_view text);
void AppendRune(std::string& out, char32_t rune);
size_t RuneCount(std::string_view text);
// The first `count` characters.
std::string_view FirstRunes(std::string_view text, size_t count);
bool IsSpace(char32_t rune);
bool IsValidUtf8(std::string_view text);
// With U+FFFD for each stray byte.
std::string ToValidUtf8(std::string_view text);

// In double quotes, with backslash escapes for whatever is not printable.
std::string Quote(std::string_view text);
// With each control character (C0, DEL, C1) written as Quote writes it, "\n" or "\x00", and so
// each stray byte from 0x80 to 0x9F, "\x9b", which a terminal that reads bytes takes for a C1
// control. All else stands as it is, backslashes and other stray bytes too: fit to stand in one
// line of a log whatever it holds, and unchanged when it holds no control character.
std::string EscapeControls(std::string_view text);

// The shortest digits that read back as `value`, in exponent form below 1e-4 and from 1e21:
// "8080", "0.5", "1e+21". `exponent_from` moves the upper bound: with 6, a million is "1e+06".
std::string FormatFloat(double value, int exponent_from = 21);

inline constexpr ErrorKind kErrSyntax{"invalid syntax"};
inline constexpr ErrorKind kErrRange{"value out of range"};

// These read the whole text or fail, as in `parsing "x": invalid syntax`. White space is an error.
Result<int64_t> ParseInt64(std::string_view text, int base = 10);    // May have a sign.
Result<uint64_t> ParseUint64(std::string_view text, int base = 10);  // May not.
Result<double> ParseFloat(std::string_view text);
// 1, t, T, true, True, TRUE and their opposites.
Result<bool> ParseBool(std::string_view text);

// The same for any integer type; none for a text that is no number or does not fit.
template <std::integral T = int>
std::optional<T> ToInt(std::string_view text, int base = 10) {
  auto narrow = [](const auto& wide) -> std::optional<T> {
    if (!wide || !std::in_range<T>(*wide)) return std::nullopt;
    return static_cast<T>(*wide);
  };
  if constexpr (std::is_signed_v<T>) {
    return narrow(ParseInt64(text, base));
  } else {
    return narrow(ParseUint64(text, base));
  }
}

// Converts towards zero, stopping at the type's limits; NaN gives 0.
template <std::integral T>
constexpr T ClampCast(double value) {
  using Limits = std::numeric_limits<T>;
  if (value != value) return 0;
  if (value <= static_cast<double>(Limits::min())) return Limits::min();
  if (value >= static_cast<double>(Limits::max())) return Limits::max();
  return static_cast<T>(value);
}

}  // namespace tovak::text
