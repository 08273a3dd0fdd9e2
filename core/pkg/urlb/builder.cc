/*
 * Builds URLs by value: a With method leaves its builder alone and returns a changed one, so calls
 * can be chained. Text enters through WithString, which keeps an opaque part, such as the "a" of
 * "mailto:a", apart from the parsed URL. It leaves through String, which the request methods use
 * as their target. Changes to single query parameters decode the query into Values, alter those
 * and encode them again.
 */
#include "core/pkg/urlb/builder.h"

#include <netdb.h>
#include <netinet/in.h>

#include "base/net/address.h"
#include "base/text/regex.h"
#include "base/text/text.h"
#include "core/pkg/cmd/sticky/sticky.h"

namespace tovak::urlb {
namespace {

std::string escapePath(std::string_view path) {
  // Slashes are put back after the escape, so that "a/b" keeps its two segments.
  return text::ReplaceAll(net::PathEscape(path), "%2F", "/");
}

// A key with several values is written once for each; a key with an empty list vanishes.
std::string encode(const Values& values) {
  net::Query query;
  for (const auto& [key, list] : values) {
    for (const std::string& value : list) query.Add(key, value);
  }
  return query.Encode();
}

// Returns 0 for a scheme that no service is known by.
int servicePort(const std::string& scheme) {
  // A small image may have no table of services.
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
  addrinfo hints{.ai_family = AF_INET, .ai_socktype = SOCK_STREAM};
  addrinfo* found = nullptr;
  if (getaddrinfo(nullptr, scheme.c_str(), &hints, &found) != 0) return 0;
  Defer release([&] { freeaddrinfo(found); });
  return ntohs(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_port);
}

// Made on first use, then shared by Get and Post of all builders.
const http::Client& defaultClient() {
  static const http::Client client({.proxy = http::ProxyFromEnvironment});
  return client;
}

}  // namespace

Result<Builder> Builder::WithString(std::string_view text) {
  // Matches only where no slash follows the colon: "mailto:a?b=c" splits into "mailto", "a" and
  // "?b=c", while text with "://" goes to the parser whole. "localhost:80" matches too, as scheme
  // "localhost" with opaque part "80", a case that WithAbs sorts out.
  static const text::Regex kOpaque(R"(^([A-Za-z][A-Za-z0-9+.-]*):([^/?#][^?#]*)(.*)$)");
  auto parts = kOpaque.Find(text);
  if (parts.empty()) return Builder(TRY(net::Url::Parse(text)));
  return Builder(TRY(net::Url::Parse(parts[3])))
      .WithScheme(text::ToLower(parts[1]))
      .WithOpaque(std::string(parts[2]));
}

// The part is named by a pointer to a string member of the URL, so one method serves path,
// fragment and the like.
Builder Builder::with(std::string net::Url::* part, std::string value) const {
  Builder changed = *this;
  changed.url_.*part = std::move(value);
  return changed;
}

Builder Builder::WithOpaque(std::string opaque) const {
  Builder changed = *this;
  changed.opaque_ = std::move(opaque);
  return changed;
}

Builder Builder::WithPath(std::string_view path) const {
  return with(&net::Url::path, escapePath(path));
}

Builder Builder::WithFragment(std::string_view fragment) const {
  return with(&net::Url::fragment, escapePath(fragment));
}

Builder Builder::JoinPath(const std::vector<std::string>& elements) const {
  std::string path = url_.path;
  for (const std::string& element : elements) {
    // Empty elements are skipped and so add no slash.
    if (!element.empty()) path += "/" + escapePath(element);
  }
  // The path is cleaned with a slash in front. That slash comes off again if there is no host and
  // the path had none, so "a" joined with "b" gives "a/b", not "/a/b".
  bool relative = url_.host.empty() && !url_.path.starts_with('/');
  return with(&net::Url::path, net::CleanUrlPath("/" + path).substr(relative ? 1 : 0));
}

// A port that is already there is kept.
Builder Builder::WithHostname(std::string_view name) const {
  return WithHost(Port().empty() ? std::string(name) : net::JoinHostPort(name, Port()));
}

// An empty port or "0" removes the port: the join then leaves "name:", and the colon is trimmed.
Builder Builder::WithPort(std::string_view port) const {
  std::string host = net::JoinHostPort(Hostname(), port == "0" ? "" : port);
  return WithHost(std::string(text::TrimSuffix(host, ":")));
}

// "a.b.c" becomes "b.c"; a name without a dot stays as it is.
Builder Builder::WithParentDomain() const {
  std::string name = Hostname();
  auto labels = text::Cut(name, ".");
  return labels ? WithHostname(labels->second) : *this;
}

// A leading dot is dropped first, so "a" on ".b.c" gives "a.b.c" and not two dots in a row.
Builder Builder::WithSubdomain(std::string_view label) const {
  return WithHostname(fmt::format("{}.{}", label, text::TrimPrefix(Hostname(), ".")));
}

Builder Builder::StickTo(std::string_view handler_name) const {
  return WithHost(sticky::StickTo(url_.host, handler_name));
}

// Gives a scheme to a host that was written without one. In other cases the URL comes back
// unchanged and the scheme given is not used.
Builder Builder::WithAbs(std::string scheme) const {
  if (IsAbs() && !opaque_.empty()) {
    // "localhost:80" was read as scheme and opaque part; the two are joined again as host and
    // port.
    return WithHost(net::JoinHostPort(url_.scheme, opaque_)).WithScheme(scheme).WithOpaque("");
  }
  // A bare name such as "localhost" was read as a path, and becomes the host.
  if (!IsAbs() && url_.host.empty() && !url_.path.empty()) {
    return WithHost(url_.path).WithScheme(scheme).WithPath("");
  }
  return *this;
}

Builder Builder::WithQueryValues(const Values& values) const { return WithQuery(encode(values)); }

// Deleting first leaves exactly one value, however many the key had.
Builder Builder::WithSetQueryParam(const std::string& key, std::string value) const {
  return WithDeleteQueryParam(key).WithAddQueryParam(key, std::move(value));
}

Builder Builder::WithAddQueryParam(const std::string& key, std::string value) const {
  Values values = Query();
  values[key].push_back(std::move(value));
  return WithQueryValues(values);
}

Builder Builder::WithDeleteQueryParam(const std::string& key) const {
  Values values = Query();
  values.erase(key);
  return WithQueryValues(values);
}

// Repeated keys keep all their values: "a=1&a=2" gives "a" a list of two.
Values Builder::Query() const {
  Values values;
  for (const auto& [key, value] : net::Query::Parse(url_.query)) values[key].push_back(value);
  return values;
}

// Reports the first difference only, in the order scheme, host, port, and attaches the compared
// pair to the error. Default ports are filled in, so an https URL without a port matches one with
// port 443.
Result<void> Builder::SameOrigin(const Builder& other) const {
  const ErrOriginViolation comparisons[] = {{"scheme", url_.scheme, other.url_.scheme},
                                            {"host", Hostname(), other.Hostname()},
                                            {"port", PortOrDefault(), other.PortOrDefault()}};
  for (const ErrOriginViolation& each : comparisons) {
    if (each.expected == each.actual) continue;
    return Fail(Error(fmt::format("{} {} does not match expected value of {}", each.part,
                                  text::Quote(each.actual), text::Quote(each.expected)))
                    .With(each));
  }
  return {};
}

std::string Builder::PortOrDefault() const {
  return Port().empty() ? std::to_string(servicePort(url_.scheme)) : Port();
}

std::string Builder::String() const {
  if (opaque_.empty()) return url_.ToString();
  // With an opaque part, the user, host and path are left out of the text.
  return (IsAbs() ? url_.scheme + ":" : "") + RequestURI() +
         (url_.fragment.empty() ? "" : "#" + url_.fragment);
}

std::string Builder::Redacted() const {
  Builder shown = *this;
  // The mask is set only where there is a password, so a user alone is shown as it is.
  if (url_.user && url_.user->password) shown.url_.user->password = "xxxxx";
  return shown.String();
}

std::string Builder::RequestURI() const {
  if (opaque_.empty()) return url_.Target();
  return url_.query.empty() ? opaque_ : opaque_ + "?" + url_.query;
}

Builder Builder::ResolveReference(const Builder& reference) const {
  // An opaque reference has no path to resolve, so it replaces the base entirely.
  return reference.opaque_.empty() ? Builder(url_.Resolve(reference.url_)) : reference;
}

Result<Builder> Builder::Parse(std::string_view reference) const {
  return ResolveReference(TRY(WithString(reference)));
}

http::ClientRequest Builder::Request(std::string method, http::Body body) const {
  return {.method = std::move(method), .url = String(), .body = std::move(body)};
}

Result<http::Response> Builder::Get(const Context& ctx) const {
  return defaultClient().Get(ctx, String());
}

Result<http::Response> Builder::Post(const Context& ctx, std::string_view content_type,
                                     http::Body body) const {
  http::ClientRequest request = Request("POST", std::move(body));
  request.headers.Set("Content-Type", content_type);
  return defaultClient().Do(ctx, std::move(request));
}

Result<http::Response> Builder::PostForm(const Context& ctx, const Values& form) const {
  // A form body has the same encoding as a query.
  return Post(ctx, "application/x-www-form-urlencoded", encode(form));
}

// The builder is assigned only after a successful parse, so a failure leaves it as it was.
Result<void> Builder::UnmarshalBinary(std::string_view bytes) {
  *this = TRY(WithString(bytes));
  return {};
}

Result<Builder> Builder::FromJson(const json::Value& value) {
  return WithString(TRY(json::FromValue<std::string>(value)));
}

}  // namespace tovak::urlb
