// A URL cannot break out of a request line or change its host by being written and read again, and
// a cleaned path cannot climb.

#include "base/net/url.h"

#include "fuzz/fuzz.h"

namespace tovak::fuzz {
namespace {

void check(const net::Url& url) {
  Require(url.Target().find_first_of(" \r\n") == std::string::npos);
  Require(url.Address().find_first_of(" \r\n/@") == std::string::npos);
  if (url.host.empty()) return;
  const auto again = net::Url::Parse(url.ToString());
  Require(again && again->host == url.host && again->user == url.user);
}

}  // namespace

void Fuzz(std::string_view input) {
  static const net::Url kBase = net::Url::Parse("https://user:secret@host/a/b?c").value();
  if (const auto url = net::Url::Parse(input)) {
    check(*url);
    check(kBase.Resolve(*url));
  }

  Require(net::QueryUnescape(net::QueryEscape(input)) == input);
  Require(net::PathUnescape(net::PathEscape(input)) == input);
  const net::Query query = net::Query::Parse(input);
  Require(std::ranges::equal(net::Query::Parse(query.Encode()), query));

  const std::string path = net::CleanUrlPath(input);
  Require(path.starts_with('/') && !path.contains("//") && !(path + '/').contains("/../"));
}

}  // namespace tovak::fuzz
