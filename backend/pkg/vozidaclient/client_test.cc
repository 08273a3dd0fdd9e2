#include "backend/pkg/vozidaclient/client.h"

#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::vozidaclient {
namespace {

using test::ErrorOf;
using test::Must;
using testing::StartsWith;

TEST(VozidaJSON, ChecksTheStatusAndDecodes) {
  test::TempDir dir;
  const VozidaJSONFunc vozida = NewVozidaJSON(dir / "socket");
  EXPECT_THAT(ErrorOf(vozida({}, {"GET", "/"})), StartsWith("vozida request failed: "));

  const test::HttpServer server(
      [](http::Request& request, http::ResponseWriter& reply) {
        reply.Send(201, "text/plain",
                   request.headers.Get("Content-Type") + " " + Must(request.body.ReadAll()));
      },
      {.unix_socket = dir / "socket"});
  EXPECT_EQ(Must(vozida({}, {"POST", "/"})), " ");
  EXPECT_EQ(ErrorOf(vozida({}, {"POST", "/", json::Value{{"a", 1}}, {200, 202}})),
            R"(vozida returned 201: application/json {"a":1})");
  EXPECT_THAT(ErrorOf(Fetch<PartitionStatusResponse>({}, vozida, {"GET", "/"})),
              StartsWith("decode vozida response: "));
}

TEST(PartitionStatus, TheIdleSlotsImageIsNeverTheActiveOne) {
  auto status = Must(json::Read<PartitionStatusResponse>(
      R"({"partitions":[{"id":"a","os_image":{"build_id":"old"}},{"id":"b","active":true}]})"));
  EXPECT_EQ(status.ActiveOSImage().build_id, "");
  status.partitions[1].os_image = {.build_id = "new"};
  EXPECT_EQ(status.ActiveOSImage().build_id, "new");
}

}  // namespace
}  // namespace tovak::vozidaclient
