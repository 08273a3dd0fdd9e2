// Records as JSON. A record states its fields once, and that table drives reading and writing:
//
//   struct Lease {
//     std::string address;
//     std::optional<std::string> gateway;
//     std::vector<std::string> servers;
//
//     static constexpr auto kFields = json::Fields(
//         json::Field("address", &Lease::address),
//         json::Field("gateway", &Lease::gateway).OmitEmpty(),
//         json::Field("servers", &Lease::servers).NullIfEmpty());
//   };
//
// A field may be a bool, an integer, a double, a std::string, a Time (RFC 3339), a Duration
// (nanoseconds), a Value, another record, or a std::optional, std::vector or std::map (from
// std::string) of these. An enumeration needs a table of its texts, next to it:
//
//   constexpr auto JsonNames(Mode) { return json::Names<Mode>({{Mode::kAuto, "auto"}, ...}); }
//
// Any other type brings `Value ToJson() const` and `static Result<T> FromJson(const Value&)`.

#pragma once

#include <string>
#include <string_view>

#include "base/json/codec.h"
#include "base/json/value.h"

namespace tovak::json {

// The services' reading is lenient: keys match ignoring case, unknown keys pass, an absent key or
// null leaves the default, and only a value of the wrong type fails.

// Decodes over `target`: what the text does not name stays, a list is replaced whole, a map gains
// entries, and null empties a list, a map or an optional. A failure may leave it half written.
template <typename T>
Result<void> ReadInto(std::string_view text, T& target) {
  return codec::ReadText(text, codec::kOf<T>, &target, codec::Rules::kLenient);
}

template <typename T>
Result<T> Read(std::string_view text) {
  T record{};
  TRY(ReadInto(text, record));
  return record;
}

// These two ignore whatever follows the first value, as request bodies are read. An empty text
// fails with kErrEmpty.
template <typename T>
Result<void> ReadFirstInto(std::string_view text, T& target) {
  return codec::ReadText(text, codec::kOf<T>, &target, codec::Rules::kLenientFirst);
}

template <typename T>
Result<T> ReadFirst(std::string_view text) {
  T record{};
  TRY(ReadFirstInto(text, record));
  return record;
}

template <typename T>
Result<T> FromValue(const Value& value) {
  return Read<T>(Dump(value));
}

// The console's reading is strict: keys match exactly and may not repeat, every field is required
// unless optional or Defaulted, null fits only an optional, and a record may also come as an array
// of its fields. Unknown keys still pass. A record may say in `kExpected` what the error for a
// value of the wrong type calls it.
template <typename T>
Result<T> ReadStrict(std::string_view text) {
  T record{};
  TRY(codec::ReadText(text, codec::kOf<T>, &record, codec::Rules::kStrict));
  return record;
}

template <typename T>
Result<T> FromValueStrict(const Value& value) {
  return ReadStrict<T>(value.dump(-1, ' ', false, Value::error_handler_t::replace));
}

// Fields in the table's order, map keys sorted.
template <typename T>
Value ToValue(const T& record) {
  return codec::kOf<T>.write(&record);
}

template <typename T>
std::string Write(const T& record, WriteOptions options = {}) {
  return Dump(ToValue(record), options);
}

// The text of an enumerator, and the enumerator of a text, by the type's JsonNames table.
template <codec::Enumeration E>
constexpr std::string_view NameOf(E value) {
  for (const auto& [candidate, name] : JsonNames(E{})) {
    if (candidate == value) return name;
  }
  return {};
}

template <codec::Enumeration E>
constexpr std::optional<E> FromName(std::string_view text) {
  for (const auto& [value, name] : JsonNames(E{})) {
    if (name == text) return value;
  }
  return std::nullopt;
}

}  // namespace tovak::json
