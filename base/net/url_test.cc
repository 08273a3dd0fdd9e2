#include "base/net/url.h"

#include "base/net/address.h"
#include "base/testing/testing.h"

namespace tovak::net {
namespace {

using test::ErrorOf;
using test::Must;

TEST(Url, TakesApartAndPutsTogether) {
  const Url url = Must(Url::Parse("HTTPS://me:p@ss%20w@[::1]:8443/a b/%2F?x=[1]#top"));
  EXPECT_EQ(url.user, (Url::User{"me", "p@ss w"}));
  EXPECT_EQ(url.Hostname(), "::1");
  EXPECT_EQ(url.Address(), "[::1]:8443");
  EXPECT_EQ(url.Target(), "/a%20b/%2F?x=[1]");
  EXPECT_EQ(url.Redacted(), "https://[::1]:8443/a b/%2F");
  EXPECT_EQ(Must(Url::Parse(url.ToString())), url);
  EXPECT_EQ(Must(Url::Parse("https://[::1]")).Address(), "[::1]:443");
  EXPECT_EQ(Must(Url::Parse("proxy:3128")).host, "");
}

TEST(Url, ErrorsShowNoSecrets) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://me:secret@host:x/?k=secret",
       R"(parse "http://***@host:x/": invalid port after host)"},
      {"http://me:sec?ret@host", R"(parse "http://***": invalid port after host)"},
      {"http://me:sec%zz@host", R"(parse "http://***@host": invalid userinfo)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://a/\r\nX: y", R"(parse "http://a/\r\nX: y": invalid control character in URL)"},
      {"://a", R"(parse "://a": missing protocol scheme)"},
      {"/%4", R"(parse "/%4": invalid URL escape "%4")"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(ErrorOf(Url::Parse(text)), error);
  EXPECT_EQ(Must(Url::Parse("me:secret@host")).Redacted(), "***@host");
}

TEST(Url, ResolvesReferences) {
  const Url base = Must(Url::Parse("https://a/b/c?q"));
  const std::pair<const char*, const char*> cases[] = {
      {"d", "https://a/b/d"},    {"../../d?x", "https://a/d?x"}, {"/d", "https://a/d"},
      {"?y", "https://a/b/c?y"}, {"//z/d", "https://z/d"},       {"http://z", "http://z"},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(base.Resolve(Must(Url::Parse(reference))).ToString(), expected);
  }
}

TEST(Query, ReadsAndWritesForms) {
  const Query query = Query::Parse("a=1+2%26&flag&a=3&bad=%zz&&e=x=y");
  EXPECT_EQ(query.Get("a"), "1 2&");
  EXPECT_TRUE(query.Has("flag"));
  EXPECT_EQ(query.Encode(), "a=1+2%26&flag=&a=3&e=x%3Dy");
}

TEST(Address, ParsesStrictly) {
  for (const char* bad : {"", "1.2.3", "01.2.3.4", "1.2.3.256", "[::1]", "fe80::1%eth0"}) {
    EXPECT_FALSE(Ip::Parse(bad)) << bad;
  }
  EXPECT_EQ(Ip::Parse("::ffff:10.0.0.1")->ToString(), "10.0.0.1");
  for (const char* bad : {"10.0.0.1", "10.0.0.1/33", "10.0.0.1/+8", "::/129"}) {
    EXPECT_FALSE(Cidr::Parse(bad)) << bad;
  }
  const Cidr network = Must(Cidr::Parse("10.0.3.7/23"));
  EXPECT_TRUE(network.Contains(*Ip::Parse("10.0.2.0")));
  EXPECT_FALSE(network.Contains(*Ip::Parse("10.0.4.0")));

  EXPECT_EQ(Must(SplitHostPort("[::1]:80")), (HostPort{"::1", "80"}));
  EXPECT_EQ(ErrorOf(SplitHostPort("[::1]")), "address [::1]: missing port in address");
  EXPECT_EQ(ErrorOf(SplitHostPort("::1")), "address ::1: too many colons in address");
}

TEST(Address, PeersAreHostsOrTheirSlash64) {
  EXPECT_EQ(PeerOf("192.0.2.7:4711"), "192.0.2.7");
  EXPECT_EQ(PeerOf("[::ffff:192.0.2.7]:80"), "192.0.2.7");
  EXPECT_EQ(PeerOf("[2001:db8:0:1:aa::7]:80"), "2001:db8:0:1::/64");
  EXPECT_EQ(PeerOf("2001:db8:0:1:ffff::1"), PeerOf("[2001:db8:0:1::2]:9"));
  EXPECT_NE(PeerOf("[2001:db8:0:1::1]:9"), PeerOf("[2001:db8:0:2::1]:9"));
  EXPECT_EQ(PeerOf("/run/tovak.sock"), "/run/tovak.sock");
}

TEST(Address, SitesAreHostsOrTheirSlash48) {
  EXPECT_EQ(SiteOf("192.0.2.7:4711"), "192.0.2.7");
  EXPECT_EQ(SiteOf("[::ffff:192.0.2.7]:80"), "192.0.2.7");
  EXPECT_EQ(SiteOf("[2001:db8:7:1:aa::7]:80"), "2001:db8:7::/48");
  EXPECT_EQ(SiteOf(PeerOf("[2001:db8:7:ff::1]:9")), "2001:db8:7::/48");
  EXPECT_NE(SiteOf("2001:db8:7::1"), SiteOf("2001:db8:8::1"));
  EXPECT_EQ(SiteOf("/run/tovak.sock"), "/run/tovak.sock");
}

}  // namespace
}  // namespace tovak::net
