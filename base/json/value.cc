#include "base/json/value.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/json/json.h"
#include "base/text/text.h"

namespace tovak::json {
namespace {

class Writer {
 public:
  explicit Writer(WriteOptions options) : options_(options) {}

  std::string Finish() && { return std::move(out_); }

  void Write(const Value& value) {
    switch (value.type()) {
      case Value::value_t::object:
      case Value::value_t::array:
        return writeContainer(value);
      case Value::value_t::string:
        return writeString(value.get_ref<const std::string&>());
      case Value::value_t::number_float:
        return writeFloat(value.get<double>());
      case Value::value_t::number_integer:
        out_ += fmt::to_string(value.get<int64_t>());
        return;
      case Value::value_t::number_unsigned:
        out_ += fmt::to_string(value.get<uint64_t>());
        return;
      case Value::value_t::boolean:
        out_ += value.get<bool>() ? "true" : "false";
        return;
      default:
        out_ += "null";
    }
  }

 private:
  void writeContainer(const Value& value) {
    out_ += value.is_object() ? '{' : '[';
    ++depth_;
    for (auto item = value.begin(); item != value.end(); ++item) {
      if (item != value.begin()) out_ += ',';
      breakLine();
      if (value.is_object()) {
        writeString(item.key());
        out_ += options_.indent ? ": " : ":";
      }
      Write(*item);
    }
    --depth_;
    if (!value.empty()) breakLine();
    out_ += value.is_object() ? '}' : ']';
  }

  void breakLine() {
    if (options_.indent) out_.append("\n").append(depth_ * options_.indent, ' ');
  }

  void writeFloat(double number) {
    out_ += std::isfinite(number) ? text::FormatFloat(number) : "null";
  }

  void writeString(std::string_view text) {
    if (!text::IsValidUtf8(text)) return writeString(text::ToValidUtf8(text));
    static constexpr std::string_view kSpecial = "\"\\\b\f\n\r\t", kLetter = "\"\\bfnrt";
    out_ += '"';
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= ' ' && c != '"' && c != '\\') {
        out_ += c;
      } else if (size_t index = kSpecial.find(c); index != kSpecial.npos) {
        out_ += {'\\', kLetter[index]};
      } else {
        out_ += fmt::format("\\u{:04x}", static_cast<int>(c));
      }
    }
    out_ += '"';
  }

  WriteOptions options_;
  size_t depth_ = 0;
  std::string out_;
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  Value value;
  TRY(ReadInto(text, value));
  return value;
}

std::string Dump(const Value& value, WriteOptions options) {
  Writer writer(options);
  writer.Write(value);
  return std::move(writer).Finish();
}

Value Sorted(Value value) {
  if (!value.is_structured()) return value;
  for (Value& item : value) item = Sorted(std::move(item));
  if (value.is_array()) return value;

  std::map<std::string_view, Value*> members;
  for (auto item = value.begin(); item != value.end(); ++item) members[item.key()] = &*item;
  Value sorted = Value::object();
  for (auto [key, member] : members) codec::Append(sorted, key, std::move(*member));
  return sorted;
}

Value Normalized(Value value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_structured()) return value;
  for (Value& item : value) item = Normalized(std::move(item));
  return Sorted(std::move(value));
}

std::string ToText(const Value& value) {
  if (value.is_null()) return "<nil>";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return text::FormatFloat(value.get<double>(), 6);
  if (!value.is_structured()) return Dump(value);

  std::vector<std::string> items;
  const Value sorted = Sorted(value);
  for (auto item = sorted.begin(); item != sorted.end(); ++item) {
    items.push_back((value.is_object() ? item.key() + ":" : "") + ToText(*item));
  }
  return fmt::format("{}[{}]", value.is_object() ? "map" : "", text::Join(items, " "));
}

const Value& Member(const Value& object, std::string_view key) {
  static const Value kNull;
  auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

std::optional<std::string> AsString(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<bool> AsBool(const Value& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<double> AsNumber(const Value& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<int64_t> AsInt(const Value& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && !std::in_range<int64_t>(value.get<uint64_t>())) {
    return std::nullopt;
  }
  return value.get<int64_t>();
}

}  // namespace tovak::json
