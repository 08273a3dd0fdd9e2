#include "backend/pkg/packageclient/client.h"

#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::packageclient {
namespace {

using test::ErrorOf;
using test::Must;

TEST(PackageClient, SendsTheBranchThatFitsTheNameAndATokenOnlyIfGiven) {
  test::ScopedEnv appliance("APPLIANCE_DEV_BRANCH", "next");
  test::ScopedEnv launcher("LAUNCHER_DEV_BRANCH", std::nullopt);
  test::HttpServer echo([](http::Request& request, http::ResponseWriter& reply) {
    reply.Json(200, MainMetadataResponse{.component = request.path,
                                         .version = *request.body.ReadAll(),
                                         .channel = request.headers.Get("Authorization")});
  });
  Client client(echo.url("//"));

  auto asked = Must(client.MainMetadata({}, "os-image", "secret"));
  EXPECT_EQ(asked.component, "/v1/package/main/metadata");
  EXPECT_EQ(asked.version, R"({"component":"os-image","arch":"x86_64","build":{"branch":"next"}})");
  EXPECT_EQ(asked.channel, "Bearer secret");

  asked = Must(client.MainMetadata({}, "qg", "", "d1"));
  EXPECT_EQ(asked.version, R"({"component":"qg","arch":"x86_64","docker_digest":"d1"})");
  EXPECT_FALSE(echo.seen().back().headers.Has("Authorization"));
}

TEST(PackageClient, TellsRefusalsBadRepliesAndDeadServersApart) {
  test::HttpServer server([](http::Request& request, http::ResponseWriter& reply) {
    reply.Send(request.path.ends_with("metadata") ? 202 : 200, "text/plain", "busy");
  });
  Client client(server.url());
  EXPECT_EQ(ErrorOf(client.MainMetadata({}, "qg")), "package service returned 202: busy");
  EXPECT_THAT(ErrorOf(client.MainDownloadURL({}, "qg")),
              ::testing::StartsWith("failed to decode response: "));
  EXPECT_THAT(ErrorOf(Client("http://" + test::UnusedAddress()).SubDownloadURL({}, "a", "1")),
              ::testing::StartsWith("request failed: "));
}

}  // namespace
}  // namespace tovak::packageclient
