/*
 * Exercises listeners and dials over loopback TCP, unix sockets and socket pairs, checking
 * addresses, error texts, cancellation and file modes. The TCP tests listen on port 0, read back
 * the port the kernel chose, then dial and accept in one thread; this works because the kernel
 * finishes a connection into the backlog before Accept is called. Calls that block are ended from
 * a second thread or by a timeout. Two tests change state of the whole process, the descriptor
 * limit and the umask, and put it back through a Defer even when an assertion returns early.
 */
#include "base/net/socket.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/http/testing/testing.h"
#include "base/os/fd.h"
#include "base/os/file.h"
#include "base/sync/channel.h"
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
  // The probe listener skips the IPv6 dial on hosts where ::1 cannot be bound.
  if (Listener::Tcp("[::1]:0")) EXPECT_OK(DialTcp({}, JoinHostPort("::1", listener.Port())));

  // The first listener still holds this port, so a second bind must fail, and the message shows
  // the address as given, with its empty host.
  const std::string taken = JoinHostPort("", listener.Port());
  EXPECT_EQ(ErrorOf(Listener::Tcp(taken)),
            "listen tcp " + taken + ": bind: address already in use");
}

TEST(Socket, ADialCanComeFromAChosenAddress) {
  auto listener = Must(Listener::Tcp(":0"));
  const DialOptions from_two{.source = Ip::Parse("127.0.0.2")};
  for (int i = 0; i < 2; ++i) {
    const auto client = Must(DialTcp({}, JoinHostPort("localhost", listener.Port()), from_two));
    EXPECT_EQ(Must(SplitHostPort(Must(listener.Accept({})).RemoteAddress())).host, "127.0.0.2");
  }
  // An IPv4 source cannot reach an IPv6 target, and the message names no system call, unlike the
  // bind failure below.
  EXPECT_EQ(ErrorOf(DialTcp({}, JoinHostPort("::1", listener.Port()), from_two)),
            "dial tcp [::1]:" + std::to_string(listener.Port()) +
                ": no address from which 127.0.0.2 can reach it");
  const DialOptions foreign{.source = Ip::Parse("192.0.2.1")};
  const std::string loopback = JoinHostPort("127.0.0.1", listener.Port());
  EXPECT_EQ(ErrorOf(DialTcp({}, loopback, foreign)),
            "dial tcp " + loopback + ": bind: cannot assign requested address");
}

// Closes the socket with a reset, as a client that gives up does.
void reset(Socket socket) {
  // Lingering for zero seconds makes the close drop unsent data and send a reset instead of an
  // orderly end. The socket is taken by value, so it closes when this function returns.
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ASSERT_EQ(setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
}

TEST(Socket, AClientThatResetBeforeItWasAcceptedHasNoAddress) {
  auto listener = Must(Listener::Tcp("127.0.0.1:0"));
  const auto kept = Must(DialTcp({}, listener.Address()));
  EXPECT_EQ(Must(listener.Accept({})).RemoteAddressIfConnected(), kept.LocalAddress());

  auto gone = Must(DialTcp({}, listener.Address()));
  Must(gone.Write({}, "GET / HTTP/1.1\r\n\r\n"));
  reset(std::move(gone));
  // The connection was complete before the reset and stays in the backlog, so accepting it
  // succeeds although its peer is gone.
  const Socket accepted = Must(listener.Accept({}));
  EXPECT_EQ(accepted.RemoteAddressIfConnected(), std::nullopt);
  EXPECT_EQ(accepted.RemoteAddress(), "");

  // The client of a unix socket has an address, though an empty one.
  const test::TempDir dir;
  auto local = Must(Listener::Unix(dir / "sock"));
  const auto client = Must(DialUnix({}, dir / "sock"));
  EXPECT_EQ(Must(local.Accept({})).RemoteAddressIfConnected(), "");
}

TEST(Socket, FailuresSayWhere) {
  const std::string address = test::UnusedAddress();
  const auto refused = DialTcp({}, address);
  // An assertion, since the next line takes the error out of the result.
  ASSERT_EQ(ErrorOf(refused), "dial tcp " + address + ": connect: connection refused");
  EXPECT_TRUE(refused.error().Is(kErrNetwork));
  // Ports end at 65535, so this fails before any connection is tried, and the text has no connect
  // step in it.
  EXPECT_EQ(ErrorOf(DialTcp({}, "a:70000")), "dial tcp: address a:70000: invalid port");
  EXPECT_EQ(ErrorOf(DialUnix({}, "/no/such")),
            "dial unix /no/such: connect: no such file or directory");
  // A unix socket path has room for about a hundred bytes, so 200 cannot fit.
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
  // Calling listen again on a listening socket changes its backlog. On Linux a backlog of 0 still
  // admits one connection, which the queued client takes and keeps by never being accepted; later
  // dials then get no answer.
  listen(full.fd(), 0);
  const auto queued = Must(DialTcp({}, full.Address()));
  EXPECT_EQ(ErrorOf(DialTcp({}, full.Address(), {.timeout = 10ms})),
            "dial tcp " + full.Address() + ": i/o timeout");

  auto idle = Must(Listener::Tcp("127.0.0.1:0"));
  // Each call has a reason to block: nothing was sent to read, 8 MiB overfills the socket buffers
  // while the far end reads nothing, the backlog is full, and nobody dials the idle listener.
  const std::function<Error(const Context&)> calls[] = {
      [&](const Context& ctx) { return near.Read(ctx, {&byte, 1}).error(); },
      [&](const Context& ctx) { return near.Write(ctx, std::string(8 << 20, 'x')).error(); },
      [&](const Context& ctx) { return DialTcp(ctx, full.Address()).error(); },
      [&](const Context& ctx) { return idle.Accept(ctx).error(); },
  };
  for (const auto& call : calls) {
    // A new context for each call, as a cancelled one would end the next call at once. The thread
    // is declared after it, so it is joined before the context goes away.
    const CancelContext ctx;
    const std::jthread canceller([&] {
      ctx.Sleep(10ms);
      ctx.Cancel();
    });
    EXPECT_TRUE(call(ctx).Is(kErrCanceled));
  }
}

// A context made while the process has no descriptor to spare has nothing for poll() to watch, and
// must end what waits on it all the same.
TEST(Socket, BlockedCallsEndWithTheirContextWhenDescriptorsRunOut) {
#if __has_feature(undefined_behavior_sanitizer)
  // Its check of a dynamic type needs a pipe of its own, and takes the lack of one for a fault.
  GTEST_SKIP() << "no descriptor is left for the sanitizer";
#endif
  auto [near, far] = Must(Socket::Pair());
  const os::Pipe pipe = Must(os::MakePipe());
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Just the soft limit drops, so it can be raised again without privileges. The limit bounds
  // descriptor numbers: with 20 open and no gaps it becomes 28, leaving 8 for the loop below to
  // use up.
  const rlimit scarce{.rlim_cur = test::DescriptorCount() + 8, .rlim_max = limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
  std::vector<os::Fd> filler;
  // Declared after the filler and the limit, so it runs while both still exist.
  const Defer restore([&] {
    filler.clear();
    setrlimit(RLIMIT_NOFILE, &limit);
  });
  // Duplicates until dup fails; the failing -1 ends the loop and is never stored.
  for (int fd; (fd = dup(near.fd())) >= 0;) filler.emplace_back(fd);

  char byte;
  const std::function<Result<void>(const Context&)> calls[] = {
      [&](const Context& ctx) -> Result<void> {
        TRY(near.Read(ctx, {&byte, 1}));
        return {};
      },
      [&](const Context& ctx) { return os::Await(ctx, pipe.read.get(), POLLIN); },
  };
  for (const auto& call : calls) {
    // Both contexts must be made after the filler has taken the last descriptor, or they would get
    // one to watch.
    const Context late = Context().WithTimeout(20ms);
    const CancelContext cancelled;
    // Cancels at about the time the other context expires, so on its own turn this context may be
    // cancelled before the call begins.
    const std::jthread canceller([&] {
      Context().Sleep(20ms);
      cancelled.Cancel();
    });
    for (const Context* ctx : {&late, static_cast<const Context*>(&cancelled)}) {
      ASSERT_LT(ctx->fd(), 0) << "a descriptor was left";
      // Room for one result lets TrySend succeed even if the receiver is not waiting yet.
      Channel<Result<void>> ended(1);
      std::jthread waiter([&] { ended.TrySend(call(*ctx)); });
      const auto outcome = ended.Receive(Context().WithTimeout(5s));
      // The waiter is joined when it leaves scope, so a stuck call would hang the test instead of
      // failing it. The shutdown wakes the socket read, and the byte wakes the wait on the pipe.
      if (!outcome) {  // Frees the waiter before failing.
        near.Shutdown();
        (void)os::WriteAll(pipe.write.get(), "x");
      }
      ASSERT_TRUE(outcome) << "the call outlived its context";
      ASSERT_FALSE(*outcome);
      const Error& error = outcome->error();
      EXPECT_TRUE(ctx == &late ? error.Is(kErrDeadlineExceeded) || error.Is(kErrTimeout)
                               : error.Is(kErrCanceled))
          << error.message();
    }
  }
}

TEST(Socket, AUnixSocketIsBornWithTheModeAskedFor) {
  test::TempDir dir;
  // What happens to the files of the directory: a change of mode after the file was made shows.
  const os::Fd events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(inotify_add_watch(events.get(), dir.path().c_str(), IN_CREATE | IN_ATTRIB), 0);
  // Drains the events so far and returns them as words. The descriptor does not block, so read
  // fails once the queue is empty and ends the loop; each case thus sees its own events alone.
  auto changes = [&] {
    std::string seen;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t size; (size = read(events.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        seen += event->mask & IN_CREATE ? "created " : "changed ";
        // Events vary in size: a name of len bytes follows each fixed part.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  };
  // The umask can be read only by setting it, so the old value is kept from this call.
  const mode_t before = umask(0);
  Defer restore([&] { umask(before); });
  // Under umask 077 a request for 0660 is first cut to 0600, and adding back 0060 shows as a
  // change. Under 022 a request for 0600 loses nothing, so creation is the sole event.
  const struct {
    mode_t umask, asked;
    const char* changes;
  } cases[] = {
      {0, 0600, "created "},
      {022, 0600, "created "},
      {0, 0660, "created "},
      // The umask narrows it at first, and what it took is given back.
      {077, 0660, "created changed "},
  };
  for (const auto& [mask, asked, expected] : cases) {
    umask(mask);
    const std::string path = dir / fmt::format("{:o}-{:o}.sock", mask, asked);
    const Listener listener = Must(Listener::Unix(path, asked));
    EXPECT_EQ(Must(os::Stat(path)).permissions(), asked) << path;
    EXPECT_EQ(changes(), expected) << path;
    EXPECT_OK(DialUnix({}, path));
  }
  // With nothing masked, the file shows the mode that Listener::Unix uses when none is passed.
  umask(0);
  const Listener plain = Must(Listener::Unix(dir / "plain.sock"));
  EXPECT_EQ(Must(os::Stat(dir / "plain.sock")).permissions(), 0777u);
}

TEST(Socket, WritingToAClosedPeerIsOnlyAnError) {
  // The other end is destroyed with the temporary pair at the end of this statement. A write to it
  // could raise SIGPIPE, which by default kills the process, so reaching the comparison is part of
  // the test.
  Socket alone = Must(Socket::Pair()).first;
  EXPECT_EQ(ErrorOf(alone.Write({}, "x")), "write: broken pipe");
}

}  // namespace
}  // namespace tovak::net
