#include "core/pkg/stream/pipe.h"

#include "base/net/socket.h"
#include "base/sync/task_group.h"
#include "base/testing/testing.h"

namespace tovak::stream {
namespace {

using test::Must;

TEST(PipeTest, TheEndOfOneDirectionEndsBoth) {
  auto [client, a] = Must(net::Socket::Pair());
  auto [b, server] = Must(net::Socket::Pair());
  PipeReport report;
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) { report = PipeBufferReported(ctx, a, b); });

  char buffer[4];
  Must(server.Write({}, "pong"));
  Must(client.ReadFull({}, buffer));
  Must(client.Write({}, "bye"));
  Must(client.CloseWrite({}));
  tasks.Wait();

  EXPECT_OK(report.status);
  EXPECT_FALSE(report.b_to_a_first);
  EXPECT_EQ(report.a_to_b.bytes_written, 3);
  EXPECT_EQ(report.b_to_a.bytes_written, 4);
  EXPECT_EQ(Must(server.Read({}, buffer)), 3u);
  EXPECT_EQ(Must(server.Read({}, buffer)), 0u);
}

TEST(PipeTest, ReportsTheFailureThatCameFirst) {
  auto [client, a] = Must(net::Socket::Pair());
  auto [b, server] = Must(net::Socket::Pair());
  Must(b.Write({}, "never read"));
  server = {};
  PipeReport report = PipeBufferReported({}, a, b);
  EXPECT_TRUE(report.b_to_a_first);
  EXPECT_THAT(test::ErrorOf(report.status), testing::HasSubstr("connection reset"));
}

}  // namespace
}  // namespace tovak::stream
