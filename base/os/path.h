// Paths as text. Nothing here looks at the file system.

#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tovak::os {

// The shortest equivalent: no doubled or trailing "/", no ".", and ".." only at the start of a
// relative path. The empty path becomes ".".
std::string Clean(std::string_view path);

// The non-empty elements joined by "/" and cleaned; empty when all are. A later absolute element
// does not restart the path: Join("/a", "/b") is "/a/b".
std::string JoinAll(std::initializer_list<std::string_view> elements);
template <typename... Elements>
std::string Join(const Elements&... elements) {
  return JoinAll({std::string_view(elements)...});
}

std::string Dir(std::string_view path);   // "/a/b.tar.gz" gives "/a"; "b" gives ".".
std::string Base(std::string_view path);  // "b.tar.gz"; a trailing "/" is ignored.
std::string Ext(std::string_view path);   // ".gz", or empty.

inline bool IsAbs(std::string_view path) { return path.starts_with('/'); }

// The rest of `path` below `root`, "." for the root itself; none when it lies elsewhere.
std::optional<std::string> Below(std::string_view root, std::string_view path);

// Whether a name from outside can stand as one path element: 1 to 255 bytes, not "." or "..", and
// free of slashes, backslashes and control characters.
bool IsSafeName(std::string_view name);

// Shell wildcards (*, ?, [a-z]), of which none matches a "/".
bool Match(const std::string& pattern, const std::string& name);

}  // namespace tovak::os
