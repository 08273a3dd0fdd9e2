#include "base/net/socket.h"

#include <sys/socket.h>

#include "base/http/testing/testing.h"
#include "base/testing/testing.h"

namespace tovak::net {
namespace {

using test::ErrorOf;
using test::Must;

TEST(Socket, EveryInterfaceMeansBothFamilies) {
  auto listener = Must(Listener::Tcp(":0"));
  const auto client = Must(DialTcp({}, JoinHostPort("localhost", listener.Port())));
  EXPECT_EQ(Must(listener.Accept({})).RemoteAddress(), client.LocalAddress());
  EXPECT_OK(DialTcp({}, JoinHostPort("127.0.0.1", listener.Port())));
  if (Listener::Tcp("[::1]:0")) EXPECT_OK(DialTcp({}, JoinHostPort("::1", listener.Port())));

  const std::string taken = JoinHostPort("", listener.Port());
  EXPECT_EQ(ErrorOf(Listener::Tcp(taken)),
            "listen tcp " + taken + ": bind: address already in use");
}

TEST(Socket, FailuresSayWhere) {
  const std::string address = test::UnusedAddress();
  const auto refused = DialTcp({}, address);
  ASSERT_EQ(ErrorOf(refused), "dial tcp " + address + ": connect: connection refused");
  EXPECT_TRUE(refused.error().Is(kErrNetwork));
  EXPECT_EQ(ErrorOf(DialTcp({}, "a:70000")), "dial tcp: address a:70000: invalid port");
  EXPECT_EQ(ErrorOf(DialUnix({}, "/no/such")),
            "dial unix /no/such: connect: no such file or directory");
  EXPECT_FALSE(Listener::Unix(std::string(200, 'x')));
}

TEST(Socket, BlockedCallsEndWithTheirContext) {
  auto [near, far] = Must(Socket::Pair());
  char byte;
  const auto late = near.Read(Context().WithTimeout(10ms), {&byte, 1});
  ASSERT_EQ(ErrorOf(late), "i/o timeout");
  EXPECT_TRUE(late.error().Is(kErrTimeout));

  // With its backlog full, a listener lets further connections hang.
  auto full = Must(Listener::Tcp("127.0.0.1:0"));
  listen(full.fd(), 0);
  const auto queued = Must(DialTcp({}, full.Address()));
  EXPECT_EQ(ErrorOf(DialTcp({}, full.Address(), {.timeout = 10ms})),
            "dial tcp " + full.Address() + ": i/o timeout");

  auto idle = Must(Listener::Tcp("127.0.0.1:0"));
  const std::function<Error(const Context&)> calls[] = {
      [&](const Context& ctx) { return near.Read(ctx, {&byte, 1}).error(); },
      [&](const Context& ctx) { return near.Write(ctx, std::string(8 << 20, 'x')).error(); },
      [&](const Context& ctx) { return DialTcp(ctx, full.Address()).error(); },
      [&](const Context& ctx) { return idle.Accept(ctx).error(); },
  };
  for (const auto& call : calls) {
    const CancelContext ctx;
    const std::jthread canceller([&] {
      ctx.Sleep(10ms);
      ctx.Cancel();
    });
    EXPECT_TRUE(call(ctx).Is(kErrCanceled));
  }
}

TEST(Socket, WritingToAClosedPeerIsOnlyAnError) {
  Socket alone = Must(Socket::Pair()).first;
  EXPECT_EQ(ErrorOf(alone.Write({}, "x")), "write: broken pipe");
}

}  // namespace
}  // namespace tovak::net
