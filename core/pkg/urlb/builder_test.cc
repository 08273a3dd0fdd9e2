#include "core/pkg/urlb/builder.h"

#include "base/testing/testing.h"

namespace tovak::urlb {
namespace {

using test::ErrorOf;

Builder url(std::string_view text) { return test::Must(Builder::WithString(text)); }

TEST(BuilderTest, Changes) {
  const std::pair<Builder, std::string> cases[] = {
      {url("http://a.b:8443").WithHostname("::1"), "http://[::1]:8443"},
      {url("http://a.b:80").WithPortInt(0), "http://a.b"},
      {url("http://[::1]").WithPort("8080"), "http://[::1]:8080"},
      {url("http://[::1]:80").WithPort(""), "http://[::1]"},
      {url("http://x.y.z:443").WithParentDomain(), "http://y.z:443"},
      {url("http://localhost").WithParentDomain(), "http://localhost"},
      {url("http://.y.z").WithSubdomain("api"), "http://api.y.z"},
      {url("http://a").WithPathF("/{}?", 1), "http://a/1%3F"},
      {url("http://a:1").StickTo("h"), "http://_h_a:1"},
      {url("a.b:8443?q").WithAbs("https"), "https://a.b:8443?q"},
      {url("a.b").WithAbs("https"), "https://a.b"},
      {url("mailto:a@b?x#y"), "mailto:a@b?x#y"},
      {url("http://a/b/").JoinPath({"../c d", "e/"}), "http://a/c%20d/e/"},
      {url("/?z=1&k=1").WithAddQueryParam("k", "a b"), "/?k=1&k=a+b&z=1"},
      {url("/?k=1&k=2&%=").WithSetQueryParam("k", "3"), "/?k=3"},
      {url("http://u:p@a/b?c#d").Origin(), "http://a"},
      {test::Must(url("http://a/b/c").Parse("../d")), "http://a/d"},
  };
  for (const auto& [builder, expected] : cases) EXPECT_EQ(builder.String(), expected);
  EXPECT_EQ(url("http://u:p@a").Redacted(), "http://u:xxxxx@a");
}

TEST(BuilderTest, ALongHandlerNameIsHashed) {
  EXPECT_EQ(Builder().StickTo(std::string(32, 'n')).Hostname(), "_" + std::string(32, 'n') + "_");
  EXPECT_THAT(Builder().StickTo(std::string(33, 'n')).Hostname(),
              testing::MatchesRegex("_[0-9a-f]{32}_"));
}

TEST(BuilderTest, ComparesOrigins) {
  Builder origin = url("https://a.b");
  EXPECT_OK(origin.SameOrigin(url("https://a.b:443/x")));
  EXPECT_EQ(ErrorOf(origin.SameOrigin(url("http://a.b"))),
            R"(scheme "http" does not match expected value of "https")");
  EXPECT_EQ(origin.SameOrigin(url("https://A.b")).error().Detail<ErrOriginViolation>()->part,
            "host");
  EXPECT_EQ(url("unheard-of://a").PortOrDefault(), "0");
}

}  // namespace
}  // namespace tovak::urlb
