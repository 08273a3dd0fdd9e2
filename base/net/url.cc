#include "base/net/url.h"

#include <algorithm>

#include "base/net/address.h"
#include "base/text/text.h"

namespace tovak::net {
namespace {

constexpr std::string_view kSubDelimiters = "!$&'()*+,;=";

bool isAlphanumeric(char c) { return text::IsLetter(c) || text::IsDigit(c); }
bool isUnreserved(char c) { return isAlphanumeric(c) || std::string_view("-._~").contains(c); }
bool isControl(unsigned char c) { return c < ' ' || c == 0x7f; }

std::string escape(std::string_view text, std::string_view spared) {
  std::string out;
  for (char c : text) {
    if (isUnreserved(c) || spared.contains(c)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Takes `separator` and all that follows off `text`, and returns what followed.
std::string_view cutOff(std::string_view& text, std::string_view separator) {
  const auto halves = text::Cut(text, separator);
  if (!halves) return {};
  text = halves->first;
  return halves->second;
}

// A text that failed to parse has no reliable parts, so anything that might be secret goes.
std::string withoutSecrets(std::string_view text) {
  std::string shown(text);
  if (const size_t at = text.rfind('@'); at != text.npos) {
    const size_t slashes = text.find("://");
    const size_t start = slashes < at ? slashes + 3 : 0;
    const bool in_query = text.find('?') < at;
    shown.replace(start, in_query ? text.npos : at - start, "***");
  }
  return shown.substr(0, shown.find_first_of("?#"));
}

Result<std::string> takeScheme(std::string_view& rest) {
  const size_t end = rest.find_first_of(":/");
  if (end == rest.npos || rest[end] == '/') return "";
  if (end == 0) return Fail("missing protocol scheme");
  const auto scheme = rest.substr(0, end);
  auto fits = [](char c) { return isAlphanumeric(c) || c == '+' || c == '-' || c == '.'; };
  if (!text::IsLetter(scheme[0]) || !std::ranges::all_of(scheme, fits)) {
    return Fail("first path segment in URL cannot contain colon");
  }
  rest.remove_prefix(end + 1);
  return text::ToLower(scheme);
}

Result<Url::User> parseUser(std::string_view info) {
  const bool has_password = info.contains(':');
  auto password = PathUnescape(cutOff(info, ":"));
  auto name = PathUnescape(info);
  if (!name || !password) return Fail("invalid userinfo");
  return Url::User{*name, has_password ? std::optional(*password) : std::nullopt};
}

text::Halves splitHost(std::string_view host) {
  const auto halves = text::CutLast(host, ":");
  return halves && !host.ends_with(']') ? *halves : text::Halves(host, "");
}

Result<void> checkHost(std::string_view host) {
  if (host.starts_with('[') && !host.contains(']')) return Fail("missing ']' in host");
  const auto [name, port] = splitHost(host);
  if (!port.empty() && !text::IsDigits(port)) return Fail("invalid port after host");
  for (char c : name) {
    if (isUnreserved(c) || kSubDelimiters.contains(c) || std::string_view(":[]%").contains(c) ||
        static_cast<unsigned char>(c) >= 0x80) {
      continue;
    }
    return Fail("invalid character {} in host name", text::Quote({&c, 1}));
  }
  return {};
}

Result<Url> parse(std::string_view rest) {
  if (std::ranges::any_of(rest, isControl)) return Fail("invalid control character in URL");
  Url url;
  url.fragment = cutOff(rest, "#");
  url.query = cutOff(rest, "?");
  url.scheme = TRY(takeScheme(rest));
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2, rest.find('/', 2) - 2);
    rest.remove_prefix(2 + authority.size());
    if (const auto halves = text::CutLast(authority, "@")) {
      url.user = TRY(parseUser(halves->first));
      authority = halves->second;
    }
    TRY(checkHost(authority));
    url.host = authority;
  }
  TRY(PathUnescape(rest));
  url.path = rest;
  return url;
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  return text::ReplaceAll(escape(text, " "), " ", "+");
}

std::string PathEscape(std::string_view text) { return escape(text, "$&+=:@"); }

Result<std::string> QueryUnescape(std::string_view text) {
  return PathUnescape(text::ReplaceAll(text, "+", " "));
}

Result<std::string> PathUnescape(std::string_view text) {
  std::string out;
  for (size_t percent; (percent = text.find('%')) != text.npos; text.remove_prefix(percent + 3)) {
    const auto sequence = text.substr(percent, 3);
    const auto byte = text::ToInt<uint8_t>(sequence.substr(1), 16);
    if (sequence.size() < 3 || !byte) return Fail("invalid URL escape {}", text::Quote(sequence));
    out += text.substr(0, percent);
    out += static_cast<char>(*byte);
  }
  out += text;
  return out;
}

Query Query::Parse(std::string_view encoded) {
  Query query;
  if (encoded.empty()) return query;
  for (std::string_view pair : text::Split(encoded, "&")) {
    if (pair.empty()) continue;
    auto value = QueryUnescape(cutOff(pair, "="));
    auto name = QueryUnescape(pair);
    if (name && value) query.Add(*std::move(name), *std::move(value));
  }
  return query;
}

std::string Query::Get(std::string_view name) const {
  const auto found = std::ranges::find(pairs_, name, &Pair::first);
  return found == pairs_.end() ? "" : found->second;
}

std::vector<std::string> Query::GetAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [candidate, value] : pairs_) {
    if (candidate == name) values.push_back(value);
  }
  return values;
}

bool Query::Has(std::string_view name) const {
  return std::ranges::find(pairs_, name, &Pair::first) != pairs_.end();
}

void Query::Add(std::string name, std::string value) {
  pairs_.emplace_back(std::move(name), std::move(value));
}

void Query::Set(std::string name, std::string value) {
  std::erase_if(pairs_, [&](const Pair& pair) { return pair.first == name; });
  Add(std::move(name), std::move(value));
}

std::string Query::Encode() const {
  std::string out;
  for (const auto& [name, value] : pairs_) {
    out += fmt::format("{}{}={}", out.empty() ? "" : "&", QueryEscape(name), QueryEscape(value));
  }
  return out;
}

Result<Url> Url::Parse(std::string_view text) {
  return TRY(parse(text), "parse {}", text::Quote(withoutSecrets(text)));
}

std::string Url::Hostname() const { return std::string(text::Trim(splitHost(host).first, "[]")); }

std::string Url::Port() const { return std::string(splitHost(host).second); }

std::string Url::Address() const {
  const std::string port = Port();
  return JoinHostPort(Hostname(), !port.empty() ? port : scheme == "https" ? "443" : "80");
}

std::string Url::Target() const {
  constexpr std::string_view kSpared = "!$&'()*+,;=:@/?%[]";
  std::string target = path.empty() ? "/" : escape(path, kSpared);
  if (!query.empty()) target += "?" + escape(query, kSpared);
  return target;
}

Url Url::Resolve(const Url& reference) const {
  Url url = reference;
  if (url.scheme.empty()) url.scheme = scheme;
  if (!reference.scheme.empty() || !reference.host.empty()) return url;
  url.user = user;
  url.host = host;
  if (reference.path.empty()) {
    url.path = path;
    if (reference.query.empty()) url.query = query;
  } else if (!reference.path.starts_with('/')) {
    url.path = CleanUrlPath(path.substr(0, path.rfind('/') + 1) + reference.path);
  }
  return url;
}

std::string Url::ToString() const {
  std::string out = scheme.empty() ? "" : scheme + ":";
  if (!host.empty() || user || (!scheme.empty() && path.starts_with('/'))) out += "//";
  if (user) {
    out += escape(user->name, "$&+,;=");
    if (user->password) out += ":" + escape(*user->password, "$&+,;=");
    out += '@';
  }
  out += host;
  if (!host.empty() && !path.empty() && !path.starts_with('/')) out += '/';
  out += path;
  if (!query.empty()) out += "?" + query;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string Url::Redacted() const {
  // Without its "//", "user:password@host" parses as a scheme and a path.
  if (host.empty()) return withoutSecrets(ToString());
  return Url{.scheme = scheme, .host = host, .path = path}.ToString();
}

std::string CleanUrlPath(std::string_view path) {
  std::string clean;
  for (std::string_view segment : text::Split(path, "/")) {
    if (segment == "..") {
      if (!clean.empty()) clean.resize(clean.rfind('/'));
    } else if (!segment.empty() && segment != ".") {
      clean.append("/").append(segment);
    }
  }
  if (clean.empty() || path.ends_with('/')) clean += '/';
  return clean;
}

}  // namespace tovak::net
