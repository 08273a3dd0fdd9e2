// Regular expressions in RE2's syntax, which match in time linear in the text.

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace re2 {
class RE2;
}

namespace tovak::text {

// Immutable, cheap to copy, and safe to share between threads. Patterns are unanchored.
class Regex {
 public:
  // The whole match, then each group. A group that took no part is an empty view without data.
  using Groups = std::vector<std::string_view>;

  // For a pattern in the source, where a mistake ends the program.
  explicit Regex(std::string_view pattern);
  // The same for text that need not be UTF-8: each byte is a character.
  static Regex OverBytes(std::string_view pattern);
  // For a pattern from outside.
  static Result<Regex> Compile(std::string_view pattern);

  bool Matches(std::string_view text) const;
  // The leftmost match; empty when there is none.
  Groups Find(std::string_view text) const;
  std::vector<Groups> FindAll(std::string_view text) const;
  std::string ReplaceAll(std::string_view text,
                         const std::function<std::string(const Groups&)>& replacement) const;

 private:
  explicit Regex(std::shared_ptr<const re2::RE2> compiled) : compiled_(std::move(compiled)) {}
  Groups findFrom(std::string_view text, size_t start) const;

  std::shared_ptr<const re2::RE2> compiled_;
};

}  // namespace tovak::text
