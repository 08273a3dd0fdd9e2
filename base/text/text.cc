/*
 * Cuts, maps, quotes and parses text that may hold invalid UTF-8. The character loops advance by
 * the size DecodeRune reports, which is at least 1 even for a stray byte, so they come to an end;
 * EscapeControls measures with utf8Size instead. Case mapping, EqualFold and IsValidUtf8 test for
 * pure ASCII first and then skip the Unicode tables. The integer and float parsers share
 * parseNumber, which tells bad syntax from a value out of range.
 */
#include "base/text/text.h"

#include <fmt/ranges.h>
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tovak::text {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Calls `visit` with each character and its bytes.
template <typename Visit>
void forEachRune(std::string_view text, Visit visit) {
  while (!text.empty()) {
    Rune rune = DecodeRune(text);
    visit(rune, text.substr(0, rune.size));
    text.remove_prefix(rune.size);
  }
}

// A stray byte reaches `map` as U+FFFD and is written out as that character's three bytes, so the
// result can be longer than the input. ToValidUtf8 relies on this with a map that changes nothing.
std::string mapRunes(std::string_view text, utf8proc_int32_t (*map)(utf8proc_int32_t)) {
  std::string out;
  forEachRune(text, [&](Rune rune, std::string_view) { AppendRune(out, map(rune.value)); });
  return out;
}

bool isAscii(std::string_view text) {
  // A byte of 0x80 or more leaves its high bit set in `bits`. Empty text counts as ASCII.
  unsigned char bits = 0;
  for (char c : text) bits |= c;
  return bits < 0x80;
}

// ASCII is answered without the Unicode tables: they are large, and a lookup pages in a good part
// of them for a program that otherwise never needs them.
std::string mapAscii(std::string_view text, char first, char last) {
  std::string out(text);
  for (char& c : out) {
    // The two cases of an ASCII letter differ in one bit, so the same flip serves both directions:
    // 0x41 ^ 0x20 is 0x61.
    if (c >= first && c <= last) c ^= 'a' - 'A';
  }
  return out;
}

// The size of the well-formed character of two to four bytes that `text` begins with, or 0: what
// DecodeRune reads, without a call into the Unicode library for each character of a log line.
size_t utf8Size(std::string_view text) {
  // Past the end a byte reads as 0, which is no continuation byte, so a sequence cut short gives 0
  // without a length check of its own.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<uint8_t>(text[i]) : 0; };
  const auto follows = [](uint8_t c) { return (c & 0xc0) == 0x80; };
  const uint8_t lead = byte(0), second = byte(1);
  // Leads 0xc0 and 0xc1 could only begin overlong forms, so two-byte characters start at 0xc2. A
  // continuation byte in the lead's place falls to the next line and gives 0.
  if (lead >= 0xc2 && lead <= 0xdf) return follows(second) ? 2 : 0;
  if (lead < 0xe0 || lead > 0xf4) return 0;
  // The second byte's range keeps out overlong forms, surrogates and what lies past U+10FFFF.
  const uint8_t low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  const uint8_t high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  if (second < low || second > high || !follows(byte(2))) return 0;
  if (lead < 0xf0) return 3;
  return follows(byte(3)) ? 4 : 0;
}

bool isPrintable(char32_t rune) {
  if (rune < 0x80) return rune >= ' ' && rune != 0x7f;
  auto category = utf8proc_category(rune);
  // The range from LU to SO holds letters, marks, numbers, punctuation and symbols. It leaves out
  // unassigned, separator, control, format and private-use characters, so Quote escapes U+200B.
  return rune == ' ' || (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO);
}

Failure numberError(const ErrorKind& kind, std::string_view text) {
  return Fail(kind, "parsing {}", Quote(text));
}

// from_chars takes no plus sign.
std::string_view withoutPlus(std::string_view text) {
  // "+-1" keeps its plus so that from_chars refuses it; stripped, it would be read as -1.
  return text.starts_with("+-") ? text : TrimPrefix(text, "+");
}

template <typename T, typename How>
Result<T> parseNumber(std::string_view text, std::string_view digits, How how) {
  T value{};
  const char* end = digits.data() + digits.size();
  auto [stop, error] = std::from_chars(digits.data(), end, value, how);
  // Syntax is tested before range: digits that overflow but are followed by other characters are a
  // syntax error. Empty text needs the second test, since there `stop` equals `end` although
  // nothing was read.
  if (stop != end || error == std::errc::invalid_argument) return numberError(kErrSyntax, text);
  if (error != std::errc()) return numberError(kErrRange, text);
  return value;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    Rune first = DecodeRune(text);
    if (!IsSpace(first.value)) break;
    text.remove_prefix(first.size);
  }
  while (!text.empty()) {
    // Steps back over at most three continuation bytes to where the last character may begin.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (text[start] & 0xC0) == 0x80) --start;
    Rune last = DecodeRune(text.substr(start));
    // The decoded character must reach the end of the text. In " \x85" the step back lands on the
    // space, whose size of 1 falls short of 2, so the stray byte stays.
    if (!IsSpace(last.value) || start + last.size != text.size()) break;
    text.remove_suffix(last.size);
  }
  return text;
}

std::string_view Trim(std::string_view text, std::string_view cutset) {
  return TrimRight(TrimLeft(text, cutset), cutset);
}

std::string_view TrimLeft(std::string_view text, std::string_view cutset) {
  // When every byte is in `cutset` the search gives npos, which min turns into the text's size,
  // for an empty view.
  return text.substr(std::min(text.find_first_not_of(cutset), text.size()));
}

std::string_view TrimRight(std::string_view text, std::string_view cutset) {
  size_t last = text.find_last_not_of(cutset);
  return text.substr(0, last == kNone ? 0 : last + 1);
}

std::string_view TrimPrefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

std::string_view TrimSuffix(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

std::optional<Halves> Cut(std::string_view text, std::string_view separator) {
  size_t at = text.find(separator);
  if (at == kNone) return std::nullopt;
  return Halves{text.substr(0, at), text.substr(at + separator.size())};
}

std::optional<Halves> CutLast(std::string_view text, std::string_view separator) {
  size_t at = text.rfind(separator);
  if (at == kNone) return std::nullopt;
  return Halves{text.substr(0, at), text.substr(at + separator.size())};
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separator,
                                    size_t limit) {
  std::vector<std::string_view> pieces;
  // Writing `+ 1` on the left keeps a limit of 0 from wrapping round; 0 and 1 both give the whole
  // text. An empty separator must not enter the loop, since Cut would find it at 0 each time and
  // leave `text` unchanged.
  while (pieces.size() + 1 < limit && !separator.empty()) {
    auto halves = Cut(text, separator);
    if (!halves) break;
    pieces.push_back(halves->first);
    text = halves->second;
  }
  pieces.push_back(text);
  return pieces;
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> fields;
  bool inside = false;
  forEachRune(text, [&](Rune rune, std::string_view bytes) {
    // `continues` is whether the previous character was in a field, `inside` whether this one is.
    bool continues = std::exchange(inside, !IsSpace(rune.value));
    if (!inside) return;
    if (!continues) return fields.push_back(bytes);
    // The characters of a field lie side by side in `text`, so the view grows by their size
    // without a copy.
    fields.back() = {fields.back().data(), fields.back().size() + bytes.size()};
  });
  return fields;
}

std::vector<std::string_view> Lines(std::string_view text) {
  auto lines = Split(text, "\n");
  // Split gives at least one piece, so back() exists. For "a\n" the pieces are "a" and "", and the
  // last is dropped; empty text gives no lines.
  if (lines.back().empty()) lines.pop_back();
  for (auto& line : lines) line = TrimSuffix(line, "\r");
  return lines;
}

std::string Join(std::span<const std::string> pieces, std::string_view separator) {
  return fmt::format("{}", fmt::join(pieces, separator));
}

std::string Join(std::span<const std::string_view> pieces, std::string_view separator) {
  return fmt::format("{}", fmt::join(pieces, separator));
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // Matches are taken from the left without overlap, and `to` is not searched again. An empty
  // `from` changes nothing, as Split then gives one piece.
  return Join(Split(text, from), to);
}

std::string Repeat(std::string_view text, size_t count) {
  std::string out;
  while (count-- > 0) out += text;
  return out;
}

std::string ToLower(std::string_view text) {
  return isAscii(text) ? mapAscii(text, 'A', 'Z') : mapRunes(text, utf8proc_tolower);
}

std::string ToUpper(std::string_view text) {
  return isAscii(text) ? mapAscii(text, 'a', 'z') : mapRunes(text, utf8proc_toupper);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (!isAscii(a) || !isAscii(b)) return ToLower(a) == ToLower(b);
  // The letter test is needed because other pairs also differ by 0x20, such as "@" (0x40) and "`"
  // (0x60).
  return std::ranges::equal(
      a, b, [](char x, char y) { return x == y || (IsLetter(x) && (x ^ y) == 'a' - 'A'); });
}

bool IsDigits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, IsDigit); }

Rune DecodeRune(std::string_view text) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  if (bytes[0] < 0x80) return {bytes[0], 1, true};
  utf8proc_int32_t value = 0;
  auto size = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size()), &value);
  // `valid` tells a stray byte from a real U+FFFD in the text, which has the same value but a size
  // of 3.
  if (size <= 0) return {kReplacementCharacter, 1, false};
  return {static_cast<char32_t>(value), static_cast<size_t>(size), true};
}

void AppendRune(std::string& out, char32_t rune) {
  // Surrogates and values past U+10FFFF are replaced, so what gets encoded fits the four bytes.
  if (!utf8proc_codepoint_valid(rune)) rune = kReplacementCharacter;
  utf8proc_uint8_t bytes[4];
  auto size = utf8proc_encode_char(rune, bytes);
  out.append(reinterpret_cast<const char*>(bytes), size);
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  forEachRune(text, [&](Rune, std::string_view) { ++count; });
  return count;
}

std::string_view FirstRunes(std::string_view text, size_t count) {
  size_t size = 0;
  for (; count > 0 && size < text.size(); --count) size += DecodeRune(text.substr(size)).size;
  return text.substr(0, size);
}

bool IsSpace(char32_t rune) {
  if (rune < 0x80) return rune == ' ' || (rune >= '\t' && rune <= '\r');
  auto category = utf8proc_category(rune);
  // U+0085 is named by itself because its category is control, not one of the separators from ZS
  // to ZP.
  return rune == 0x85 || (category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_ZP);
}

bool IsValidUtf8(std::string_view text) {
  if (isAscii(text)) return true;
  bool valid = true;
  forEachRune(text, [&](Rune rune, std::string_view) { valid &= rune.valid; });
  return valid;
}

std::string ToValidUtf8(std::string_view text) {
  return mapRunes(text, [](utf8proc_int32_t rune) { return rune; });
}

std::string Quote(std::string_view text) {
  static constexpr std::string_view kSpecial = "\"\\\a\b\f\n\r\t\v", kLetter = "\"\\abfnrtv";
  std::string out = "\"";
  forEachRune(text, [&](Rune rune, std::string_view bytes) {
    const uint32_t code = rune.value;
    // The two strings pair up by index. The special characters are ASCII, so the first byte of a
    // longer character cannot match one.
    if (size_t index = kSpecial.find(bytes[0]); index != kNone) {
      out += {'\\', kLetter[index]};
    } else if (rune.valid && isPrintable(rune.value)) {
      out += bytes;
    } else if (rune.size == 1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[0]));
    } else {
      out += code < 0x10000 ? fmt::format("\\u{:04x}", code) : fmt::format("\\U{:08x}", code);
    }
  });
  return out + '"';
}

std::string EscapeControls(std::string_view text) {
  static constexpr std::string_view kSpecial = "\a\b\f\n\r\t\v", kLetter = "abfnrtv";
  std::string out;
  out.reserve(text.size());
  // Bytes from `copied` to `at` pass unchanged and are appended in one go when an escape
  // interrupts them, or at the end.
  size_t copied = 0, at = 0;
  while (at < text.size()) {
    const auto c = static_cast<uint8_t>(text[at]);
    if (c >= 0x20 && c < 0x7f) {
      ++at;
      continue;
    }
    // Past ASCII each character is read whole. U+0080 to U+009F, the C1 controls, are escaped, and
    // so is a byte from 0x80 to 0x9F that is part of no character, which a terminal that reads
    // bytes takes for one. Other stray bytes are no control to either kind of terminal.
    size_t size = 1;
    if (c >= 0x80) {
      const size_t whole = utf8Size(text.substr(at));
      size = std::max<size_t>(whole, 1);
      // A well-formed character led by 0xc2 has its second byte, so reading `at + 1` stays within
      // the text.
      const bool c1 = whole == 0 ? c < 0xa0 : c == 0xc2 && uint8_t(text[at + 1]) < 0xa0;
      if (!c1) {
        at += size;
        continue;
      }
    }
    out.append(text.substr(copied, at - copied));
    if (size_t index = kSpecial.find(text[at]); index != kNone) {
      out += {'\\', kLetter[index]};
    } else if (size == 2) {
      // For lead 0xc2 the second byte equals the code point: C2 9B is U+009B. Other characters of
      // two bytes have already been passed over.
      out += fmt::format("\\u{:04x}", uint8_t(text[at + 1]));
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
    at += size;
    copied = at;
  }
  out.append(text.substr(copied));
  return out;
}

std::string FormatFloat(double value, int exponent_from) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const double size = std::abs(value);
  // Zero is named because it fails the lower bound yet is written plainly. The upper bound is
  // exclusive: with `exponent_from` 6, 999999 stays plain and 1e6 does not.
  const bool plain = size == 0 || (size >= 1e-4 && size < std::pow(10.0, exponent_from));
  char digits[340];  // The longest double without an exponent.
  auto form = plain ? std::chars_format::fixed : std::chars_format::scientific;
  return {digits, std::to_chars(std::begin(digits), std::end(digits), value, form).ptr};
}

Result<int64_t> ParseInt64(std::string_view text, int base) {
  // The original text goes along so that an error quotes it with its plus sign.
  return parseNumber<int64_t>(text, withoutPlus(text), base);
}

Result<uint64_t> ParseUint64(std::string_view text, int base) {
  // No plus is stripped, and from_chars takes no minus for an unsigned type, so either sign is a
  // syntax error.
  return parseNumber<uint64_t>(text, text, base);
}

Result<double> ParseFloat(std::string_view text) {
  return parseNumber<double>(text, withoutPlus(text), std::chars_format::general);
}

Result<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "True", "TRUE"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (text == no) return false;
  }
  return numberError(kErrSyntax, text);
}

}  // namespace tovak::text
