/*
 * Wraps a compiled RE2 pattern in a shared pointer, so copies of a Regex use one program. Compile
 * returns a bad pattern as an error, while the constructor and OverBytes abort on one. Find,
 * FindAll and ReplaceAll rest on findFrom, whose views point into the caller's text, so that text
 * must outlive them.
 */
#include "base/text/regex.h"

#include <re2/re2.h>

#include "base/text/text.h"

namespace tovak::text {

Regex::Regex(std::string_view pattern) {
  auto regex = Compile(pattern);
  if (!regex) {
    fmt::print(stderr, "{}\n", regex.error());
    std::abort();
  }
  *this = *std::move(regex);
}

Regex Regex::OverBytes(std::string_view pattern) {
  auto compiled = std::make_shared<const RE2>(pattern, RE2::Latin1);
  if (!compiled->ok()) std::abort();  // RE2 has said why.
  return Regex(std::move(compiled));
}

Result<Regex> Regex::Compile(std::string_view pattern) {
  auto compiled = std::make_shared<const RE2>(pattern, RE2::Quiet);
  if (!compiled->ok()) return Fail("error parsing regexp: {}", compiled->error());
  return Regex(std::move(compiled));
}

bool Regex::Matches(std::string_view text) const { return RE2::PartialMatch(text, *compiled_); }

Regex::Groups Regex::Find(std::string_view text) const { return findFrom(text, 0); }

std::vector<Regex::Groups> Regex::FindAll(std::string_view text) const {
  std::vector<Groups> matches;
  for (size_t start = 0; start <= text.size();) {
    Groups match = findFrom(text, start);
    if (match.empty()) break;
    start = match[0].data() - text.data() + match[0].size();
    // An empty match steps on by one character, or the same one would be found forever. At the end
    // of the text it steps one past, which ends the loop: "x*" over "éé" matches at 0, 2 and 4.
    if (match[0].empty()) start += start < text.size() ? DecodeRune(text.substr(start)).size : 1;
    matches.push_back(std::move(match));
  }
  return matches;
}

std::string Regex::ReplaceAll(std::string_view text,
                              const std::function<std::string(const Groups&)>& replacement) const {
  std::string out;
  const char* copied = text.data();
  for (const Groups& match : FindAll(text)) {
    out.append(copied, match[0].data()).append(replacement(match));
    copied = match[0].data() + match[0].size();
  }
  return out.append(copied, text.data() + text.size());
}

Regex::Groups Regex::findFrom(std::string_view text, size_t start) const {
  const int count = compiled_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(count);
  // The whole text goes in with `start`, not a substring, so that ^ and \b still see what comes
  // before.
  if (!compiled_->Match(text, start, text.size(), RE2::UNANCHORED, pieces.data(), count)) return {};
  Groups groups;
  for (const auto& piece : pieces) groups.emplace_back(piece.data(), piece.size());
  return groups;
}

}  // namespace tovak::text
