// Fills placeholders in a text from a source of keys and values.

#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.h"

namespace tovak::replacer {

// A source. One that is nested in another lends it its entries; the key it sits under is unused.
class Ranger {
 public:
  using Value = std::variant<json::Value, std::shared_ptr<const Ranger>>;
  using Visitor = std::function<void(const std::string& key, const Value& value)>;

  virtual ~Ranger() = default;
  virtual void Range(const Visitor& visit) const = 0;
};

struct DataSource final : Ranger {
  void Range(const Visitor& visit) const override;
  void CopyFrom(const DataSource& source, bool overwrite);

  std::map<std::string, Value> entries;
};

using KeyFormatter = std::function<std::string(std::string_view key)>;
using ValueFormatter = std::function<std::string(const json::Value& value)>;

// The default key formatter: "{{key}}".
std::string Braced(std::string_view key);

// Each old text with its new one.
using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs StringPairs(const Ranger& source, const KeyFormatter& key, const ValueFormatter& value);

// Replaces in one pass, so what was put in is not looked at again. The earlier pair wins a tie.
using Replacer = std::function<std::string(std::string_view text)>;
Replacer NewReplacer(const KeyFormatter& key, const ValueFormatter& value, const Ranger& source);
std::string Replace(std::string_view text, const KeyFormatter& key, const ValueFormatter& value,
                    const Ranger& source);

}  // namespace tovak::replacer
