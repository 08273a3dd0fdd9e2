/*
 * Rewrites paths as plain strings. Clean does the main work: it splits at "/" and keeps a stack of
 * elements, and JoinAll, Dir and Below pass their text through it. Base, Ext, IsSafeName and Match
 * read the string as it is given.
 */
#include "base/os/path.h"

#include <fnmatch.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace tovak::os {

std::string Clean(std::string_view path) {
  const bool rooted = IsAbs(path);
  std::vector<std::string_view> kept;
  for (size_t start = 0; start < path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view element = path.substr(start, end - start);
    start = end + 1;
    if (element.empty() || element == ".") continue;
    // A ".." cancels the element before it: "a/../../b" pushes "a", pops it, keeps the second ".."
    // and gives "../b". Under a root that second one is dropped, so "/a/../../b" gives "/b".
    if (element == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (element != ".." || !rooted) {
      kept.push_back(element);
    }
  }

  if (kept.empty()) return rooted ? "/" : ".";
  std::string cleaned;
  for (std::string_view element : kept) {
    if (rooted || !cleaned.empty()) cleaned += '/';
    cleaned += element;
  }
  return cleaned;
}

std::string JoinAll(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  return joined.empty() ? joined : Clean(joined);
}

// The slash stays in the cut, so "/b" yields "/" and not ".". Without a slash, npos + 1 wraps to 0
// and the empty text cleans to ".".
std::string Dir(std::string_view path) { return Clean(path.substr(0, path.rfind('/') + 1)); }

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  path = path.substr(0, path.find_last_not_of('/') + 1);
  if (path.empty()) return "/";
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string Ext(std::string_view path) {
  size_t dot = path.find_last_of("./");
  if (dot == std::string_view::npos || path[dot] == '/') return {};
  return std::string(path.substr(dot));
}

std::optional<std::string> Below(std::string_view root, std::string_view path) {
  std::string prefix = Clean(root);
  std::string rest = Clean(path);
  if (rest == prefix) return ".";
  if (prefix != ".") {
    // The added slash keeps "/ab" from passing as below "/a".
    if (prefix != "/") prefix += '/';
    if (!rest.starts_with(prefix)) return std::nullopt;
    rest.erase(0, prefix.size());
  }
  if (IsAbs(rest) || rest == ".." || rest.starts_with("../")) return std::nullopt;
  return rest;
}

bool IsSafeName(std::string_view name) {
  // Unsigned, or bytes from 0x80 up could count as negative and be refused as control characters.
  auto forbidden = [](unsigned char c) { return c == '/' || c == '\\' || c < 0x20 || c == 0x7f; };
  return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." &&
         std::ranges::none_of(name, forbidden);
}

bool Match(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
}

}  // namespace tovak::os
