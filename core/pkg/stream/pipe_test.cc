/*
 * Tests the two-way copy over real socket pairs and over a scripted connection. The socket tests
 * play both peers, so that closing one of them decides which direction ends first. The scripted
 * test fixes what each read yields, which makes the grouping into writes predictable.
 */
#include "core/pkg/stream/pipe.h"

#include "base/net/socket.h"
#include "base/sync/task_group.h"
#include "base/testing/testing.h"

namespace tovak::stream {
namespace {

using test::Must;

// Hands over its pieces one read at a time, all of them in hand at once, and then its end: a
// failure that is in hand as well, or the end of the stream. Without an end it waits for the
// context. Keeps each write apart.
class Scripted final : public net::Conn {
 public:
  explicit Scripted(std::vector<std::string> pieces = {},
                    std::optional<Result<size_t>> end = std::nullopt)
      : pieces_(std::move(pieces)), end_(std::move(end)) {}

  Result<size_t> Read(const Context& ctx, std::span<char> buffer) override {
    if (next_ < pieces_.size()) {
      // The buffer must have room for the whole piece.
      const std::string& piece = pieces_[next_++];
      std::ranges::copy(piece, buffer.begin());
      return piece.size();
    }
    if (end_) return *end_;
    // Returns once the pipe cancels this direction; the 0 then reads as an orderly end.
    ctx.Wait();
    return size_t{0};
  }
  Result<void> Write(const Context&, std::string_view data) override {
    writes.emplace_back(data);
    return {};
  }
  Result<void> CloseWrite(const Context&) override { return {}; }
  Result<void> WaitReadable(const Context&, std::optional<Duration>) override { return {}; }
  // A failure counts as in hand, an orderly end does not. After "ef" the pipe therefore reads
  // straight on into the failure with six bytes gathered, and must write those before it reports
  // the failure.
  bool Buffered() override { return next_ < pieces_.size() || (end_ && !*end_); }

  std::vector<std::string> writes;

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::optional<Result<size_t>> end_;
};

TEST(PipeTest, TheEndOfOneDirectionEndsBoth) {
  auto [client, a] = Must(net::Socket::Pair());
  auto [b, server] = Must(net::Socket::Pair());
  PipeReport report;
  TaskGroup tasks;
  tasks.Go([&](const Context& ctx) { report = PipeBufferReported(ctx, a, b); });

  char buffer[4];
  Must(server.Write({}, "pong"));
  // Waiting for "pong" here settles the count of 4 before the client's end cancels that direction.
  Must(client.ReadFull({}, buffer));
  Must(client.Write({}, "bye"));
  Must(client.CloseWrite({}));
  tasks.Wait();

  EXPECT_OK(report.status);
  EXPECT_FALSE(report.b_to_a_first);
  EXPECT_EQ(report.a_to_b.bytes_written, 3);
  EXPECT_EQ(report.b_to_a.bytes_written, 4);
  EXPECT_EQ(Must(server.Read({}, buffer)), 3u);
  // The end of stream that the pipe passes on when it closes both sides for writing.
  EXPECT_EQ(Must(server.Read({}, buffer)), 0u);
}

TEST(PipeTest, ReportsTheFailureThatCameFirst) {
  auto [client, a] = Must(net::Socket::Pair());
  auto [b, server] = Must(net::Socket::Pair());
  Must(b.Write({}, "never read"));
  // Closing a socket that still holds unread data makes the other side's read fail with a reset.
  // The client stays open and silent, so this direction ends first.
  server = {};
  PipeReport report = PipeBufferReported({}, a, b);
  EXPECT_TRUE(report.b_to_a_first);
  EXPECT_THAT(test::ErrorOf(report.status), testing::HasSubstr("connection reset"));
}

TEST(PipeTest, WhatIsInHandAlreadyGoesOutInOneWrite) {
  for (const std::string failure : {"", "connection reset by peer"}) {
    Scripted a({"ab", "cd", "ef"}, failure.empty() ? Result<size_t>(0) : Fail(Error(failure))), b;
    const PipeReport report = PipeBufferReported({}, a, b);
    EXPECT_EQ(b.writes, std::vector<std::string>{"abcdef"}) << failure;
    EXPECT_EQ(report.a_to_b.bytes_written, 6);
    EXPECT_FALSE(report.b_to_a_first);
    EXPECT_EQ(report.status ? "" : report.status.error().message(), failure);
  }
}

}  // namespace
}  // namespace tovak::stream
