// Field tables, and the machinery under base/json/json.h.
//
// Templates only describe a C++ type, as a table of small functions. Reading and writing walk these
// descriptions in compiled code, so that a record costs the compiler little.

#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "base/time/time.h"

namespace tovak::json {

inline constexpr ErrorKind kErrEmpty{"unexpected end of JSON input"};

namespace codec {

struct Options {
  bool omit_empty = false;
  bool null_if_empty = false;
  bool null_as_empty = false;
  bool defaulted = false;
  bool catch_all = false;
  bool inlined = false;
};

}  // namespace codec

template <typename Record, typename T>
struct Field {
  constexpr Field(std::string_view key, T Record::* member) : key(key), member(member) {}

  // Writing: leave the key out for false, 0, "", none, null, the zero time, [] and {}.
  constexpr Field OmitEmpty() const { return with(&codec::Options::omit_empty); }
  // Writing: null in place of those. Where null and [] must both occur, use an optional list.
  constexpr Field NullIfEmpty() const { return with(&codec::Options::null_if_empty); }

  // Strict reading: the key may be absent.
  constexpr Field Defaulted() const { return with(&codec::Options::defaulted); }
  // Strict reading: null gives the empty list or map.
  constexpr Field NullAsEmpty() const { return with(&codec::Options::null_as_empty); }

  // A map that holds every key the record does not name. Its own key is not used.
  constexpr Field CatchAll() const { return with(&codec::Options::catch_all); }
  // A record whose fields appear as fields of this one. Its own key is not used.
  constexpr Field Inline() const { return with(&codec::Options::inlined); }

  constexpr Field with(bool codec::Options::* option) const {
    Field field = *this;
    field.options.*option = true;
    return field;
  }

  std::string_view key;
  T Record::* member;
  codec::Options options;
};

template <typename... Each>
constexpr auto Fields(Each... fields) {
  return [fields...]([[maybe_unused]] auto& visit) { (visit(fields), ...); };
}

template <typename E, size_t N>
constexpr auto Names(const std::pair<E, std::string_view> (&names)[N]) {
  return std::to_array(names);
}

namespace codec {

template <typename E>
concept Enumeration = std::is_enum_v<E> && requires { JsonNames(E{}); };

enum class Rules { kLenient, kLenientFirst, kStrict };

enum class Shape { kLeaf, kAny, kOptional, kList, kMap, kRecord };

struct Type;

struct Slot {
  std::string_view key;
  Options options;
  size_t offset;
  const Type* type;
};

// The `void*` of each function is an object of the described type.
struct Type {
  Shape shape;
  Value (*write)(const void*);
  Result<void> (*read)(void*, const Value&) = nullptr;  // Leaves.
  void (*clear)(void*) = nullptr;                       // Optionals, lists and maps.
  void* (*add)(void*, const std::string& key) = nullptr;
  const Type& (*element)() = nullptr;
  const std::vector<Slot>& (*slots)() = nullptr;  // Records.
  std::string_view expected = "an object";        // A record's kExpected, if it has one.
};

Result<void> ReadText(std::string_view text, const Type& type, void* target, Rules rules);
Value WriteRecord(std::span<const Slot> slots, const void* record);
void AddSlot(std::vector<Slot>& slots, const Slot& slot);
void Append(Value& array, Value element);
void Append(Value& object, std::string_view key, Value member);

Result<void> ReadLeaf(const Value& value, bool& out);
Result<void> ReadLeaf(const Value& value, double& out);
Result<void> ReadLeaf(const Value& value, std::string& out);
Result<void> ReadLeaf(const Value& value, Time& out);
Result<void> ReadLeaf(const Value& value, Duration& out);
// The bits of an integer within the given range.
Result<uint64_t> ReadInteger(const Value& value, int64_t min, uint64_t max);
Failure UnknownName(const Value& value);

template <std::integral T>
Result<void> ReadLeaf(const Value& value, T& out) {
  using Limits = std::numeric_limits<T>;
  out = static_cast<T>(TRY(ReadInteger(value, Limits::min(), Limits::max())));
  return {};
}

template <Enumeration E>
Result<void> ReadLeaf(const Value& value, E& out) {
  for (const auto& [candidate, name] : JsonNames(E{})) {
    if (AsString(value) != name) continue;
    out = candidate;
    return {};
  }
  return UnknownName(value);
}

template <typename T>
  requires requires(Value value) { T::FromJson(value); }
Result<void> ReadLeaf(const Value& value, T& out) {
  out = TRY(T::FromJson(value));
  return {};
}

template <typename T>
Value WriteLeaf(const T& leaf) {
  if constexpr (std::same_as<T, Time>) {
    return leaf.Rfc3339Nano();
  } else if constexpr (std::same_as<T, Duration>) {
    return leaf.count();
  } else if constexpr (Enumeration<T>) {
    for (const auto& [candidate, name] : JsonNames(T{})) {
      if (candidate == leaf) return std::string(name);
    }
    return {};
  } else if constexpr (requires { leaf.ToJson(); }) {
    return leaf.ToJson();
  } else {
    return Value(leaf);
  }
}

template <typename T>
struct Describe {
  static Value Write(const void* leaf) { return WriteLeaf(*static_cast<const T*>(leaf)); }
  static Result<void> Read(void* leaf, const Value& value) {
    if constexpr (requires(T& out) { ReadLeaf(value, out); }) {
      return ReadLeaf(value, *static_cast<T*>(leaf));
    } else {
      return Fail("this field can only be written");
    }
  }
  static constexpr Type kType{.shape = Shape::kLeaf, .write = Write, .read = Read};
};

template <typename T>
inline constexpr const Type& kOf = Describe<T>::kType;

// Behind a function, so that a record may hold a list of its own kind.
template <typename T>
const Type& TypeOf() {
  return Describe<T>::kType;
}

template <typename T>
void Clear(void* container) {
  *static_cast<T*>(container) = T();
}

template <>
struct Describe<Value> {
  static Value Write(const void* value);
  static constexpr Type kType{.shape = Shape::kAny, .write = Write};
};

template <typename T>
struct Describe<std::optional<T>> {
  using Self = std::optional<T>;
  static Value Write(const void* object) {
    const auto& self = *static_cast<const Self*>(object);
    return self ? TypeOf<T>().write(&*self) : Value();
  }
  static void* Add(void* object, const std::string&) {
    auto& self = *static_cast<Self*>(object);
    return self ? &*self : &self.emplace(T());
  }
  static constexpr Type kType{Shape::kOptional, Write, nullptr, Clear<Self>, Add, TypeOf<T>};
};

template <typename T>
struct Describe<std::vector<T>> {
  using Self = std::vector<T>;
  static Value Write(const void* object) {
    Value array = Value::array();
    for (const T& item : *static_cast<const Self*>(object)) Append(array, TypeOf<T>().write(&item));
    return array;
  }
  static void* Add(void* object, const std::string&) {
    return &static_cast<Self*>(object)->emplace_back();
  }
  static constexpr Type kType{Shape::kList, Write, nullptr, Clear<Self>, Add, TypeOf<T>};
};

template <typename T, typename Less>
struct Describe<std::map<std::string, T, Less>> {
  using Self = std::map<std::string, T, Less>;
  static Value Write(const void* object) {
    Value members = Value::object();
    for (const auto& [key, item] : *static_cast<const Self*>(object)) {
      Append(members, key, TypeOf<T>().write(&item));
    }
    return members;
  }
  static void* Add(void* object, const std::string& key) {
    return &((*static_cast<Self*>(object))[key] = T());
  }
  static constexpr Type kType{Shape::kMap, Write, nullptr, Clear<Self>, Add, TypeOf<T>};
};

// Turns the member pointers of a field table into offsets, by looking at one record.
struct SlotCollector {
  template <typename Record, typename T>
  void Add(const Field<Record, T>& field, const Record& part) {
    auto offset = reinterpret_cast<const char*>(&(part.*field.member)) - start;
    AddSlot(slots, {field.key, field.options, static_cast<size_t>(offset), &TypeOf<T>()});
  }

  const char* start;
  std::vector<Slot> slots;
};

template <typename T>
  requires requires { T::kFields; } && (!requires(T record) { record.ToJson(); })
struct Describe<T> {
  static std::vector<Slot> Collect() {
    const T sample{};
    SlotCollector collector{reinterpret_cast<const char*>(&sample), {}};
    auto add = [&]<typename Record, typename M>(const Field<Record, M>& field) {
      collector.Add<Record, M>(field, sample);
    };
    T::kFields(add);
    return std::move(collector.slots);
  }
  static const std::vector<Slot>& Slots() {
    static const auto& slots = *new std::vector<Slot>(Collect());  // Outlives every task.
    return slots;
  }
  static Value Write(const void* record) { return WriteRecord(Slots(), record); }
  static constexpr Type kType = [] {
    Type type{.shape = Shape::kRecord, .write = Write, .slots = Slots};
    if constexpr (requires { T::kExpected; }) type.expected = T::kExpected;
    return type;
  }();
};

}  // namespace codec
}  // namespace tovak::json
