#include "backend/pkg/setup/outbound/proxy_url.h"

#include "base/text/text.h"

namespace tovak::setup {
namespace {

// An unescaped "/", "?" or "#" in a password moves its rest into the host and beyond.
std::optional<net::Url> withCertainUser(std::string_view text) {
  auto url = ParseProxyURL(text);
  if (!url || !url->user || (url->path + url->query + url->fragment).contains('@')) {
    return std::nullopt;
  }
  return *url;
}

std::string hideBeforeAt(std::string_view text) {
  auto halves = text::CutLast(text, "@");
  return halves ? fmt::format("****@{}", halves->second) : std::string(text);
}

}  // namespace

Result<net::Url> ParseProxyURL(std::string_view text) {
  auto url = net::Url::Parse(text);
  if (!url) return Fail("malformed URL");
  if (url->scheme.empty() || url->host.empty()) return Fail("missing scheme or host");
  return url;
}

std::string extractCredentials(std::string_view url) {
  auto parsed = net::Url::Parse(url);
  if (!parsed || !parsed->user) return "";
  const std::string password = parsed->user->password.value_or("");
  return password.empty() ? parsed->user->name : parsed->user->name + ":" + password;
}

std::string stripCredentials(std::string_view url) {
  auto parsed = ParseProxyURL(url);
  if (!parsed) return std::string(url);
  parsed->user.reset();
  return parsed->ToString();
}

std::string DisplayProxyURL(std::string_view url) {
  if (!url.contains('@')) return stripCredentials(url);
  auto parsed = withCertainUser(url);
  if (!parsed) return hideBeforeAt(url);
  const std::string user = std::exchange(parsed->user, std::nullopt)->name;
  return parsed->ToString().insert(parsed->scheme.size() + 3, user + ":****@");
}

std::string maskPassword(std::string_view url) {
  auto parsed = withCertainUser(url);
  return parsed ? parsed->user->name + ":****@" + parsed->host : hideBeforeAt(url);
}

std::string DisplayCredentials(std::string_view credentials) {
  auto halves = text::Cut(credentials, ":");
  return halves ? fmt::format("{}:****", halves->first) : std::string(credentials);
}

std::string trimWhitespace(std::string_view text) {
  return std::string(text::Trim(text, " \t\r\n"));
}

}  // namespace tovak::setup
