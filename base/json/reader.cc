// Reading has two stages. The library's parser lays the text out as a flat tape of tokens, which
// keeps repeated keys and needs no recursion however deep the text. The Decoder then walks the tape
// along a type's description.

#include <algorithm>
#include <unordered_map>

#include "base/json/codec.h"
#include "base/text/text.h"

namespace tovak::json::codec {
namespace {

constexpr int kStrictMaxDepth = 127;
constexpr int kLenientMaxDepth = 256;

struct Token {
  enum Kind { kScalar, kArray, kObject } kind;
  std::string key;  // Within an object.
  Value scalar;
  size_t span = 1;  // This token and all inside it.

  bool is_null() const { return kind == kScalar && scalar.is_null(); }
  std::string_view type_name() const {
    return kind == kScalar ? scalar.type_name() : kind == kArray ? "array" : "object";
  }
};

std::vector<const Token*> childrenOf(const Token& parent) {
  std::vector<const Token*> children;
  for (const Token* child = &parent + 1; child != &parent + parent.span; child += child->span) {
    children.push_back(child);
  }
  return children;
}

class TapeWriter final : public Value::json_sax_t {
 public:
  bool null() override { return add(Token::kScalar); }
  bool boolean(bool value) override { return add(Token::kScalar, value); }
  bool number_integer(int64_t value) override { return add(Token::kScalar, value); }
  bool number_unsigned(uint64_t value) override { return add(Token::kScalar, value); }
  bool number_float(double value, const std::string&) override {
    return add(Token::kScalar, value);
  }
  bool string(std::string& value) override { return add(Token::kScalar, std::move(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_array(size_t) override { return open(Token::kArray); }
  bool start_object(size_t) override { return open(Token::kObject); }
  bool end_array() override { return close(); }
  bool end_object() override { return close(); }

  bool key(std::string& key) override {
    key_ = std::move(key);
    return true;
  }

  bool parse_error(size_t position, const std::string&, const Value::exception&) override {
    error_position = position;
    return false;
  }

  std::vector<Token> tape;
  size_t error_position = 0;  // Counted from 1.

 private:
  bool add(Token::Kind kind, Value scalar = {}) {
    tape.push_back({kind, std::exchange(key_, {}), std::move(scalar)});
    return true;
  }
  bool open(Token::Kind kind) {
    open_.push_back(tape.size());
    return add(kind);
  }
  bool close() {
    tape[open_.back()].span = tape.size() - open_.back();
    open_.pop_back();
    return true;
  }

  std::string key_;
  std::vector<size_t> open_;
};

// Gives the place but none of the text, which may hold a secret.
Failure syntaxError(std::string_view text, size_t position) {
  if (position > text.size()) return Fail("{}", kErrEmpty.message);  // Cut short, but not empty.
  std::string_view read = text.substr(0, position);
  return Fail("invalid JSON at line {} column {}", std::ranges::count(read, '\n') + 1,
              read.size() - (read.rfind('\n') + 1));
}

Result<std::vector<Token>> tokenize(std::string_view text, bool whole) {
  if (text::Trim(text, " \t\r\n").empty()) return Fail(kErrEmpty);
  TapeWriter writer;
  if (!Value::sax_parse(text, &writer, Value::input_format_t::json, whole)) {
    return syntaxError(text, writer.error_position);
  }
  // The parser takes a NUL for the end of the text.
  if (size_t nul = text.find('\0'); whole && nul != text.npos) return syntaxError(text, nul + 1);
  return std::move(writer.tape);
}

class Decoder {
 public:
  explicit Decoder(bool strict) : strict_(strict) {}

  Result<void> Decode(const Token& token, const Type& type, void* target, int depth) const {
    TRY(checkDepth(token, depth));
    if (type.shape == Shape::kAny) {
      *static_cast<Value*>(target) = TRY(toValue(token, depth));
      return {};
    }
    if (token.is_null() && (!strict_ || type.shape == Shape::kOptional)) {
      if (type.clear) type.clear(target);
      return {};
    }
    switch (type.shape) {
      case Shape::kOptional:
        return Decode(token, type.element(), type.add(target, {}), depth);
      case Shape::kList:
        if (token.kind != Token::kArray) return wrongType(token, "an array");
        type.clear(target);
        return decodeElements(token, type, target, depth);
      case Shape::kMap:
        if (token.kind != Token::kObject) return wrongType(token, "an object");
        return decodeElements(token, type, target, depth);
      case Shape::kRecord:
        if (token.kind == Token::kObject) return decodeByKey(token, type.slots(), target, depth);
        if (token.kind == Token::kScalar || !strict_) return wrongType(token, type.expected);
        return decodeByPosition(token, type.slots(), target, depth);
      default:
        return type.read(target, TRY(toValue(token, depth)));
    }
  }

 private:
  static Failure wrongType(const Token& token, std::string_view wanted) {
    return Fail("invalid type: {}, expected {}", token.type_name(), wanted);
  }

  static void* fieldOf(void* record, const Slot& slot) {
    return static_cast<char*>(record) + slot.offset;
  }

  static const Slot* catchAll(std::span<const Slot> slots) {
    auto found = std::ranges::find_if(slots, [](const Slot& s) { return s.options.catch_all; });
    return found == slots.end() ? nullptr : &*found;
  }

  Result<void> checkDepth(const Token& token, int depth) const {
    bool too_deep = depth > (strict_ ? kStrictMaxDepth : kLenientMaxDepth);
    if (too_deep && token.kind != Token::kScalar) return Fail("nesting too deep");
    return {};
  }

  Result<Value> toValue(const Token& token, int depth) const {
    if (token.kind == Token::kScalar) return token.scalar;
    TRY(checkDepth(token, depth));
    auto children = childrenOf(token);
    if (token.kind == Token::kArray) {
      Value array = Value::array();
      for (const Token* child : children) Append(array, TRY(toValue(*child, depth + 1)));
      return array;
    }
    std::unordered_map<std::string_view, const Token*> latest;
    for (const Token* child : children) latest[child->key] = child;
    Value object = Value::object();
    object.get_ref<Value::object_t&>().reserve(latest.size());
    for (const Token* child : children) {
      if (const Token* member = std::exchange(latest[child->key], nullptr)) {
        Append(object, member->key, TRY(toValue(*member, depth + 1)));
      }
    }
    return object;
  }

  Result<void> decodeElements(const Token& token, const Type& type, void* target, int depth) const {
    for (const Token* child : childrenOf(token)) {
      TRY(Decode(*child, type.element(), type.add(target, child->key), depth + 1));
    }
    return {};
  }

  Result<void> decodeField(const Token& token, const Slot& slot, void* record, int depth) const {
    if (strict_ && token.is_null() && slot.options.null_as_empty) return {};
    TRY(Decode(token, *slot.type, fieldOf(record, slot), depth + 1), "field {}", slot.key);
    return {};
  }

  const Slot* findSlot(std::span<const Slot> slots, std::string_view key) const {
    const Slot* folded = nullptr;
    for (const Slot& slot : slots) {
      if (slot.options.catch_all) continue;
      if (slot.key == key) return &slot;
      if (!strict_ && !folded && text::EqualFold(slot.key, key)) folded = &slot;
    }
    return folded;
  }

  Result<void> decodeByKey(const Token& token, std::span<const Slot> slots, void* record,
                           int depth) const {
    std::vector<bool> seen(slots.size());
    for (const Token* member : childrenOf(token)) {
      if (const Slot* slot = findSlot(slots, member->key)) {
        if (strict_ && seen[slot - slots.data()]) return Fail("duplicate field `{}`", slot->key);
        seen[slot - slots.data()] = true;
        TRY(decodeField(*member, *slot, record, depth));
      } else if (const Slot* rest = catchAll(slots)) {
        void* entry = rest->type->add(fieldOf(record, *rest), member->key);
        TRY(Decode(*member, rest->type->element(), entry, depth + 1));
      }
    }
    for (size_t i = 0; strict_ && i < slots.size(); ++i) {
      const Slot& slot = slots[i];
      bool required = !slot.options.defaulted && !slot.options.catch_all &&
                      slot.type->shape != Shape::kOptional;
      if (required && !seen[i]) return Fail("missing field `{}`", slot.key);
    }
    return {};
  }

  Result<void> decodeByPosition(const Token& token, std::span<const Slot> slots, void* record,
                                int depth) const {
    if (catchAll(slots)) return wrongType(token, "an object");
    auto elements = childrenOf(token);
    if (elements.size() > slots.size()) return Fail("trailing elements");
    for (size_t i = 0; i < slots.size(); ++i) {
      if (i < elements.size()) {
        TRY(decodeField(*elements[i], slots[i], record, depth));
      } else if (!slots[i].options.defaulted) {
        return Fail("invalid length {}, expected {} elements", elements.size(), slots.size());
      }
    }
    return {};
  }

  bool strict_;
};

}  // namespace

Result<void> ReadText(std::string_view text, const Type& type, void* target, Rules rules) {
  const bool strict = rules == Rules::kStrict;
  std::string repaired;
  if (!strict && !text::IsValidUtf8(text)) text = repaired = text::ToValidUtf8(text);
  auto tape = TRY(tokenize(text, rules != Rules::kLenientFirst));
  return Decoder(strict).Decode(tape.front(), type, target, 1);
}

}  // namespace tovak::json::codec
