/*
 * Runs a TLS client and server against each other over a socket pair. A test sets the options,
 * calls Shake to perform both handshakes, then examines the two results it leaves in the fixture;
 * it may change the options and shake again. The client trusts a root made for the test, and the
 * server presents a leaf signed by an issuer below that root. What the server writes passes
 * through a wrapper that can hold records back, so that a test can deliver part of one.
 */
#include "base/net/tls.h"

#include "base/crypto/testing/authority.h"
#include "base/net/socket.h"
#include "base/testing/testing.h"

namespace tovak::net {
namespace {

using test::ErrorOf;
using test::Identity;
using test::Must;

auto presenting(const Identity& identity) {
  // The closure owns copies of both texts, so the identity may be a temporary, as in the expired
  // chain test.
  return [pair = KeyPair{identity.ChainPem(), identity.KeyPem()}] { return pair; };
}

// On failure returns the error's message in place of the text, so a mismatch shows its cause and a
// test can expect an error such as "EOF" in the same way.
std::string readText(Conn& conn, size_t size) {
  std::string text(size, '\0');
  const auto read = conn.ReadFull({}, text);
  return read ? text : read.error().message();
}

// Passes everything on to the socket, but what is written while `holding` is kept back.
class Holding final : public Conn {
 public:
  explicit Holding(Socket& socket) : socket_(socket) {}

  Result<size_t> Read(const Context& ctx, std::span<char> buffer) override {
    return socket_.Read(ctx, buffer);
  }
  Result<void> Write(const Context& ctx, std::string_view data) override {
    // While holding, a write reports success and the socket sees nothing. Clearing the flag does
    // not send what was held; the test must deliver it itself.
    if (!holding) return socket_.Write(ctx, data);
    held.append(data);
    return {};
  }
  Result<void> CloseWrite(const Context& ctx) override { return socket_.CloseWrite(ctx); }
  Result<void> WaitReadable(const Context& ctx, std::optional<Duration> timeout) override {
    return socket_.WaitReadable(ctx, timeout);
  }

  bool holding = false;
  std::string held;

 private:
  Socket& socket_;
};

class Tls : public ::testing::Test {
 protected:
  // The server needs its own thread because each handshake waits for messages from the other. The
  // thread is joined on return, so both results are settled by then, whether they hold a session
  // or an error.
  void Shake() {
    // Assigns into the existing members, so the wrapper's reference to the far socket stays valid
    // from one shake to the next.
    std::tie(near, far) = Must(Socket::Pair());
    far_side.holding = false;
    const std::jthread serving([&] { server = TlsConn::Server({}, far_side, server_options); });
    client = TlsConn::Client({}, near, client_options);
  }

  const Identity root = Identity::Root();
  const Identity issuer = root.Issue({.common_name = "issuer", .is_ca = true});
  // The wildcard stands for one label: it covers a.edge.example, but not edge.example itself.
  const Identity edge = issuer.Issue({.dns_names = {"*.edge.example"}});
  TlsOptions client_options{.server_name = "a.edge.example", .roots_pem = root.ChainPem()};
  TlsOptions server_options{.certificate = presenting(edge)};
  // Declared before the wrapper and the sessions, which refer to them, and so destroyed after
  // them.
  Socket near, far;
  Holding far_side{far};
  Result<std::unique_ptr<TlsConn>> client, server;
};

TEST_F(Tls, AgreesOnAProtocolAndShowsBothChains) {
  const Identity device = root.Issue({});
  // The server's order decides: of c, b and a offered here, its list of a then b picks a, the
  // client's last choice.
  client_options.protocols = {"c", "b", "a"};
  client_options.certificate = presenting(device);
  server_options.protocols = {"a", "b"};
  server_options.require_client_certificate = true;
  server_options.roots_pem = root.ChainPem();
  Shake();
  ASSERT_OK(client);
  ASSERT_OK(server);
  EXPECT_EQ((*client)->protocol(), "a");
  // The server sends the leaf and its issuer but not the root, which the client must already have.
  EXPECT_EQ((*client)->peer_chain(), (Chain{edge.certificate().Der(), issuer.certificate().Der()}));
  EXPECT_EQ((*server)->peer_chain(), Chain{device.certificate().Der()});

  // The server still accepts just a and b, so no protocol is shared and it answers with a fatal
  // alert.
  client_options.protocols = {"c"};
  Shake();
  EXPECT_EQ(ErrorOf(client), "remote error: tls: no application protocol");
}

TEST_F(Tls, CanBeDroppedForTheSocketBelow) {
  client_options.exact_reads = true;
  Shake();
  ASSERT_OK((*server)->Write({}, "secret"));
  *server = nullptr;
  // Both texts now wait in the client's socket. A read that took in everything would swallow
  // "plain" into the session, and dropping the session would lose it.
  ASSERT_OK(far.Write({}, "plain"));
  EXPECT_EQ(readText(**client, 6), "secret");
  *client = nullptr;
  EXPECT_EQ(readText(near, 5), "plain");
  ASSERT_OK(near.Write({}, "back"));
  EXPECT_EQ(readText(far, 4), "back");
}

TEST_F(Tls, TakesInAllThatHasArrivedUnlessTheTransportMustStayClean) {
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact" : "ahead");
    client_options.exact_reads = exact;
    Shake();
    for (const char* piece : {"one", "two", "three"}) ASSERT_OK((*server)->Write({}, piece));
    std::string buffer(100, '\0');
    EXPECT_EQ(buffer.substr(0, Must((*client)->Read({}, buffer))), "one") << "a record at a time";
    // After one read, the two later records are still in the socket with exact reads, so it is
    // readable. Otherwise they already sit in the session and the socket has nothing to show.
    EXPECT_EQ(near.WaitReadable({}, 0ms).has_value(), exact);
    EXPECT_EQ(readText(**client, 8), "twothree");
  }
}

TEST_F(Tls, SaysWhatWaitsAlthoughTheTransportHasNothingMore) {
  Shake();
  ASSERT_OK((*server)->Write({}, "first"));
  ASSERT_OK((*server)->Write({}, "second"));
  // Two bytes of "first" leave three decrypted inside OpenSSL, while the whole record of "second"
  // waits still encrypted in the session's inbox. The checks below meet these two kinds of waiting
  // data in turn.
  char start[2];
  ASSERT_EQ(Must((*client)->Read({}, start)), 2);
  EXPECT_OK((*client)->WaitReadable({}, 0ms)) << "the rest of a record";
  EXPECT_TRUE((*client)->Buffered());
  EXPECT_EQ(readText(**client, 3), "rst");
  EXPECT_OK((*client)->WaitReadable({}, 0ms)) << "a whole record in hand";
  EXPECT_TRUE((*client)->Buffered());
  EXPECT_EQ(readText(**client, 6), "second");
  // With both used up the question goes to the socket, which is empty, so a wait of zero times
  // out.
  EXPECT_TRUE((*client)->WaitReadable({}, 0ms).error().Is(kErrTimeout));
  EXPECT_FALSE((*client)->Buffered());
}

TEST_F(Tls, AReadCutShortInARecordLosesNothing) {
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact" : "ahead");
    client_options.exact_reads = exact;
    Shake();
    far_side.holding = true;
    // 10003 bytes fit into one record, whose limit is 16384, so the cut below falls inside a
    // record.
    ASSERT_OK((*server)->Write({}, std::string(10000, 'x') + "end"));
    const std::string record = std::exchange(far_side.held, "");
    ASSERT_OK(far.Write({}, record.substr(0, 3000)));
    char buffer[20000];
    // The read takes in the first 3000 bytes, finds the record incomplete and times out waiting
    // for more. The session must keep that part and stay usable, or the rest of the record would
    // make no sense to it.
    const auto late = (*client)->Read(Context().WithTimeout(20ms), buffer);
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().Is(kErrTimeout)) << late.error().message();
    ASSERT_OK(far.Write({}, record.substr(3000)));
    EXPECT_EQ(readText(**client, 10003), std::string(10000, 'x') + "end");
  }
}

TEST_F(Tls, ReadsAndWritesAtOnce) {
  Shake();
  // 2 MiB is meant to exceed what the sockets buffer. If a waiting write kept the reader out, both
  // sides could end up stuck writing with nobody reading.
  const std::string bulk(2 << 20, 'x');
  const std::jthread echo([&] {
    char piece[5000];
    // An error counts as zero here, so the loop ends on a failure as well as on the client's
    // orderly close.
    while (const size_t size = (*server)->Read({}, piece).value_or(0)) {
      EXPECT_OK((*server)->Write({}, {piece, size}));
    }
    EXPECT_OK((*server)->CloseWrite({}));
  });
  const std::jthread writer([&] {
    EXPECT_OK((*client)->Write({}, bulk));
    EXPECT_OK((*client)->CloseWrite({}));
  });
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(readText(**client, bulk.size()) == bulk);
  EXPECT_EQ(readText(**client, 1), "EOF");
}

TEST_F(Tls, TellsRefusalsApart) {
  client_options.server_name = "edge.example";
  Shake();
  EXPECT_TRUE(!client && client.error().Is(kErrWrongHost)) << ErrorOf(client);

  // Without roots of its own the client falls back on the system's, which do not include the
  // test's root.
  client_options = {.server_name = "a.edge.example"};
  Shake();
  EXPECT_TRUE(!client && client.error().Is(kErrUnknownAuthority)) << ErrorOf(client);
  // The client's refusal reaches the server as an alert, whose code must name the same cause.
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().Detail<TlsAlert>()->code, TlsAlert::kUnknownCa);

  client_options = {.roots_pem = root.ChainPem()};
  Shake();
  EXPECT_FALSE(client) << "no name must not mean any name";

  // Under TLS 1.3 the client finishes its handshake before the server has judged the missing
  // certificate, so the refusal shows up in the first read.
  client_options = {.skip_verify = true};
  server_options.require_client_certificate = true;
  Shake();
  ASSERT_OK(client);
  EXPECT_EQ(readText(**client, 1), "remote error: tls: certificate required");
}

TEST_F(Tls, AnExpiredChainCanBeCapturedAndCheckedAtAnotherTime) {
  const Time then = Time::Unix(1'600'000'000);
  // The leaf expired an hour after a moment in 2020, so a check against the present must fail.
  server_options.certificate =
      presenting(issuer.Issue({.dns_names = {"a.edge.example"}, .not_after = then + 1h}));
  Shake();
  EXPECT_TRUE(!client && client.error().Is(kErrCertificateExpired)) << ErrorOf(client);

  Chain captured;
  // Without this, verification would refuse the chain before the callback could see it.
  client_options.skip_verify = true;
  client_options.check_peer = [&](const Chain& chain) -> Result<void> {
    captured = chain;
    return Fail("seen enough");
  };
  Shake();
  EXPECT_EQ(ErrorOf(client), "seen enough");
  EXPECT_OK(VerifyChain(captured, "a.edge.example", then, root.ChainPem()));
  // Two hours on is past the end of validity at one hour; the next check keeps the good time and
  // changes the name instead.
  EXPECT_FALSE(VerifyChain(captured, "a.edge.example", then + 2h, root.ChainPem()));
  EXPECT_FALSE(VerifyChain(captured, "b.edge.example", then, root.ChainPem()));
}

TEST_F(Tls, SystemRootsFollowTheEnvironment) {
  const test::TempDir dir;
  // Declared after the directory, so the variable is restored before the file it points to is
  // removed.
  const test::ScopedEnv roots("SSL_CERT_FILE", dir.Write("roots.pem", root.ChainPem()));
  // Empty roots select the system's, which the variable now redirects to the test's root.
  client_options.roots_pem = "";
  Shake();
  EXPECT_OK(client);
}

}  // namespace
}  // namespace tovak::net
