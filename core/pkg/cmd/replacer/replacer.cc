/*
 * Flattens a source into pairs of old and new text, then scans the input from left to right
 * against them. NewReplacer builds the pairs once, so its result does not notice later changes to
 * the source.
 */
#include "core/pkg/cmd/replacer/replacer.h"

#include <algorithm>

namespace tovak::replacer {

void DataSource::Range(const Visitor& visit) const {
  for (const auto& [key, value] : entries) visit(key, value);
}

void DataSource::CopyFrom(const DataSource& source, bool overwrite) {
  // A nested source is copied as a shared pointer, so both sides then refer to the same one.
  for (const auto& [key, value] : source.entries) {
    if (overwrite || !entries.contains(key)) entries[key] = value;
  }
}

std::string Braced(std::string_view key) { return "{{" + std::string(key) + "}}"; }

// Goes depth first, so nested pairs land where their source's key is visited. Nested pointers must
// not be null, and a source that contains itself would recurse without end.
Pairs StringPairs(const Ranger& source, const KeyFormatter& key, const ValueFormatter& value) {
  Pairs pairs;
  source.Range([&](const std::string& name, const Ranger::Value& entry) {
    if (const auto* plain = std::get_if<json::Value>(&entry)) {
      pairs.emplace_back(key(name), value(*plain));
    } else {
      const Ranger& nested = *std::get<std::shared_ptr<const Ranger>>(entry);
      std::ranges::move(StringPairs(nested, key, value), std::back_inserter(pairs));
    }
  });
  return pairs;
}

Replacer NewReplacer(const KeyFormatter& key, const ValueFormatter& value, const Ranger& source) {
  return [pairs = StringPairs(source, key, value)](std::string_view text) {
    std::string out;
    while (!text.empty()) {
      auto match = std::ranges::find_if(pairs, [&](const auto& pair) {
        // An empty old text would match everywhere and consume nothing, so the loop would never
        // finish.
        return !pair.first.empty() && text.starts_with(pair.first);
      });
      bool matched = match != pairs.end();
      // The first matching pair wins, not the longest: with `a` to `1` before `ab` to `2`, the
      // text `ab` becomes `1b`.
      out += matched ? match->second : text.substr(0, 1);
      text.remove_prefix(matched ? match->first.size() : 1);
    }
    return out;
  };
}

std::string Replace(std::string_view text, const KeyFormatter& key, const ValueFormatter& value,
                    const Ranger& source) {
  return NewReplacer(key, value, source)(text);
}

}  // namespace tovak::replacer
