/*
 * Writes records by walking their slots: the offset finds a field, its type's write function makes
 * the value, and the options decide whether the member is kept, nulled, dropped or spread out. In
 * the other direction each ReadLeaf checks the JSON type first and assigns last, so a failure
 * leaves the target untouched.
 */
#include "base/json/codec.h"

#include <utility>

namespace tovak::json::codec {
namespace {

Failure wrongType(const Value& value, std::string_view wanted) {
  return Fail("invalid type: {}, expected {}", value.type_name(), wanted);
}

// The zero time is recognised on the field itself, not on its written text. A record never counts
// as empty, and an optional does only when written as null, so one that holds 0 is kept.
bool isEmpty(const Slot& slot, const void* field, const Value& written) {
  if (slot.type == &kOf<Time>) return static_cast<const Time*>(field)->IsZero();
  switch (slot.type->shape) {
    case Shape::kRecord:
      return false;
    case Shape::kAny:
    case Shape::kOptional:
      return written.is_null();
    default:
      return written.empty() || written == false || written == 0 || written == "";
  }
}

}  // namespace

// An inlined record has its slots moved into the outer table with their offsets rebased: one at 8
// in a record at 40 becomes 48. Records inlined further down were flattened when the inner table
// was built.
void AddSlot(std::vector<Slot>& slots, const Slot& slot) {
  if (!slot.options.inlined) return slots.push_back(slot);
  for (Slot inner : slot.type->slots()) {
    inner.offset += slot.offset;
    slots.push_back(inner);
  }
}

void Append(Value& array, Value element) { array.push_back(std::move(element)); }

// Goes past the object's own insertion, which searches all the keys so far.
void Append(Value& object, std::string_view key, Value member) {
  object.get_ref<Value::object_t&>().emplace_back(std::string(key), std::move(member));
}

Value Describe<Value>::Write(const void* value) { return *static_cast<const Value*>(value); }

Value WriteRecord(std::span<const Slot> slots, const void* record) {
  Value object = Value::object();
  object.get_ref<Value::object_t&>().reserve(slots.size());
  for (const Slot& slot : slots) {
    const void* field = static_cast<const char*>(record) + slot.offset;
    Value written = slot.type->write(field);
    if (slot.options.catch_all) {
      // emplace keeps a member already there, so a catch-all key cannot replace a field written
      // before it.
      for (auto& [key, member] : written.items()) object.emplace(key, std::move(member));
      continue;
    }
    if (slot.options.omit_empty && isEmpty(slot, field, written)) continue;
    if (slot.options.null_if_empty && isEmpty(slot, field, written)) written = nullptr;
    Append(object, slot.key, std::move(written));
  }
  return object;
}

Result<void> ReadLeaf(const Value& value, bool& out) {
  if (!value.is_boolean()) return wrongType(value, "a boolean");
  out = value.get<bool>();
  return {};
}

Result<void> ReadLeaf(const Value& value, double& out) {
  if (!value.is_number()) return wrongType(value, "a number");
  out = value.get<double>();
  return {};
}

Result<void> ReadLeaf(const Value& value, std::string& out) {
  if (!value.is_string()) return wrongType(value, "a string");
  out = value.get<std::string>();
  return {};
}

Result<void> ReadLeaf(const Value& value, Time& out) {
  if (!value.is_string()) return wrongType(value, "a time");
  out = TRY(Time::Parse(value.get<std::string>()));
  return {};
}

Result<void> ReadLeaf(const Value& value, Duration& out) {
  int64_t count = 0;
  TRY(ReadLeaf(value, count));
  out = Duration(count);
  return {};
}

Result<uint64_t> ReadInteger(const Value& value, int64_t min, uint64_t max) {
  if (!value.is_number_integer()) return wrongType(value, "an integer");
  bool fits =
      value.is_number_unsigned() ? value.get<uint64_t>() <= max : value.get<int64_t>() >= min;
  if (!fits) return Fail("{} is not within {} and {}", Dump(value), min, max);
  // These are raw bits: for an int8_t, -1 passes the minimum of -128, leaves here as 2^64-1, and
  // the caller's cast turns it back into -1.
  return value.get<uint64_t>();
}

Failure UnknownName(const Value& value) {
  if (!value.is_string()) return wrongType(value, "a string");
  return Fail("unknown variant {}", Dump(value));
}

}  // namespace tovak::json::codec
