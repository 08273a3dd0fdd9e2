// URLs and query strings. Parsing is as forgiving as what operators type and browsers send: blanks
// and brackets pass in paths and queries, and "@" in passwords.

#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"

namespace tovak::net {

// For a name or value in a query: a blank becomes "+".
std::string QueryEscape(std::string_view text);
// For one segment of a path: "/" is escaped too.
std::string PathEscape(std::string_view text);
// Both fail as `invalid URL escape "%zz"`.
Result<std::string> QueryUnescape(std::string_view text);
Result<std::string> PathUnescape(std::string_view text);

// Query parameters, in their order: Query{{"name", name}, {"limit", "10"}}.Encode().
class Query {
 public:
  using Pair = std::pair<std::string, std::string>;

  Query() = default;
  Query(std::initializer_list<Pair> pairs) : pairs_(pairs) {}
  // Skips pairs that do not unescape.
  static Query Parse(std::string_view encoded);

  // The first value; empty when there is none.
  std::string Get(std::string_view name) const;
  std::vector<std::string> GetAll(std::string_view name) const;
  bool Has(std::string_view name) const;

  void Add(std::string name, std::string value);
  void Set(std::string name, std::string value);

  std::string Encode() const;

  auto begin() const { return pairs_.begin(); }
  auto end() const { return pairs_.end(); }

 private:
  std::vector<Pair> pairs_;
};

struct Url {
  struct User {
    std::string name;  // Both unescaped.
    std::optional<std::string> password;

    friend bool operator==(const User&, const User&) = default;
  };

  std::string scheme;  // In lower case; empty for a relative reference.
  std::optional<User> user;
  std::string host;  // With the port and the brackets, as written.
  std::string path;  // These three stay escaped.
  std::string query;
  std::string fragment;

  // Takes relative references too, so check `scheme` and `host` where they matter. Fails as
  // `parse "<text>": <reason>`, the text shown without password and query.
  static Result<Url> Parse(std::string_view text);

  std::string Hostname() const;  // Without port and brackets.
  std::string Port() const;      // Empty when none is written.
  std::string Address() const;   // "host:port", with 80 or 443 by the scheme if need be.
  std::string Target() const;    // Path and query as a request line carries them.

  // Where `reference` leads when it is found at this URL.
  Url Resolve(const Url& reference) const;

  std::string ToString() const;
  // Without user, query and fragment: fit for logs and error texts.
  std::string Redacted() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// A rooted path without empty, "." and ".." segments. A closing slash stays.
std::string CleanUrlPath(std::string_view path);

}  // namespace tovak::net
