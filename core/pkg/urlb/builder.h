#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/client.h"
#include "base/http/handler.h"
#include "base/net/url.h"

namespace tovak::urlb {

// Carried by the error of SameOrigin.
struct ErrOriginViolation {
  std::string part;  // "scheme", "host" or "port".
  std::string expected;
  std::string actual;
};

using Values = std::map<std::string, std::vector<std::string>>;

// An immutable URL: each change returns a new builder. The changes check nothing.
class Builder {
 public:
  Builder() = default;
  explicit Builder(net::Url url) : url_(std::move(url)) {}
  static Result<Builder> WithString(std::string_view text);

  Builder WithScheme(std::string scheme) const {
    return with(&net::Url::scheme, std::move(scheme));
  }
  Builder WithHost(std::string host) const { return with(&net::Url::host, std::move(host)); }
  Builder WithQuery(std::string raw) const { return with(&net::Url::query, std::move(raw)); }
  // What follows the colon of a URL without "//", as in "mailto:a@b". It hides host and path.
  Builder WithOpaque(std::string opaque) const;
  // These take unescaped text.
  Builder WithPath(std::string_view path) const;
  Builder WithFragment(std::string_view fragment) const;
  // Appends and cleans; a closing slash of the last element stays.
  Builder JoinPath(const std::vector<std::string>& elements) const;

  // These keep the other half of the host. An empty port, or 0, removes it.
  Builder WithHostname(std::string_view name) const;
  Builder WithPort(std::string_view port) const;
  Builder WithPortInt(int port) const { return WithPort(std::to_string(port)); }
  Builder WithParentDomain() const;
  Builder WithSubdomain(std::string_view label) const;
  Builder StickTo(std::string_view handler_name) const;
  // Repairs a URL that was parsed from "host:port" or "host", without a scheme.
  Builder WithAbs(std::string scheme) const;

  // These rewrite the whole query, sorted by key.
  Builder WithQueryValues(const Values& values) const;
  Builder WithSetQueryParam(const std::string& key, std::string value) const;
  Builder WithAddQueryParam(const std::string& key, std::string value) const;
  Builder WithDeleteQueryParam(const std::string& key) const;

  template <typename... Args>
  Builder WithPathF(fmt::format_string<Args...> format, Args&&... args) const {
    return WithPath(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  Builder WithQueryF(fmt::format_string<Args...> format, Args&&... args) const {
    return WithQuery(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  Builder WithHostnameF(fmt::format_string<Args...> format, Args&&... args) const {
    return WithHostname(fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  Builder WithSetQueryParamf(const std::string& key, fmt::format_string<Args...> format,
                             Args&&... args) const {
    return WithSetQueryParam(key, fmt::format(format, std::forward<Args>(args)...));
  }

  Builder Origin() const { return Builder({.scheme = url_.scheme, .host = url_.host}); }
  // Compares exactly, case included.
  Result<void> SameOrigin(const Builder& other) const;
  // "0" when there is no port and the scheme is unknown.
  std::string PortOrDefault() const;

  net::Url Build() const { return url_; }
  std::string String() const;
  // With "xxxxx" for the password.
  std::string Redacted() const;
  std::string RequestURI() const;
  std::string EscapedPath() const { return url_.path; }
  std::string EscapedFragment() const { return url_.fragment; }
  std::string Hostname() const { return url_.Hostname(); }
  std::string Port() const { return url_.Port(); }
  bool IsAbs() const { return !url_.scheme.empty(); }
  Values Query() const;

  Builder ResolveReference(const Builder& reference) const;
  Result<Builder> Parse(std::string_view reference) const;

  http::ClientRequest Request(std::string method, http::Body body = {}) const;
  Result<http::Response> Get(const Context& ctx) const;
  Result<http::Response> Post(const Context& ctx, std::string_view content_type,
                              http::Body body) const;
  Result<http::Response> PostForm(const Context& ctx, const Values& form) const;
  void Redirect(http::ResponseWriter& reply, int status) const { reply.Redirect(status, String()); }

  // Its serial forms are its text. A text that does not parse changes nothing.
  std::string MarshalBinary() const { return String(); }
  void AppendBinary(std::string& out) const { out += String(); }
  Result<void> UnmarshalBinary(std::string_view bytes);
  json::Value ToJson() const { return String(); }
  static Result<Builder> FromJson(const json::Value& value);

 private:
  Builder with(std::string net::Url::* part, std::string value) const;

  net::Url url_;
  std::string opaque_;
};

}  // namespace tovak::urlb
