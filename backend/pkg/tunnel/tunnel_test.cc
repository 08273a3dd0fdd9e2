#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/tunnel/manager.h"
#include "backend/pkg/tunnel/peer.h"
#include "backend/pkg/tunnel/server.h"
#include "base/crypto/testing/authority.h"
#include "base/testing/testing.h"
#include "core/pkg/cmd/router/protocol/framing.h"
#include "core/pkg/cmd/util/conn.h"

namespace tovak::tunnel {
namespace {

using test::ErrorOf;
using test::Eventually;
using test::Identity;
using test::Must;
using testing::HasSubstr;

Identity issue(const Identity& by, std::string name, std::string usage = "clientAuth") {
  return by.Issue(
      {.common_name = name, .dns_names = {name}, .extensions = {{"extendedKeyUsage", usage}}});
}

net::TlsOptions presenting(const Identity& identity, std::vector<std::string> protocols) {
  return {
      .skip_verify = true,
      .certificate = [pair = net::KeyPair{identity.ChainPem(), identity.KeyPem()}] { return pair; },
      .protocols = std::move(protocols)};
}

TEST(PeerPolicy, WantsATenantNameAndATrustedChain) {
  const Identity own = Identity::Root("own"), system = Identity::Root("system");
  const test::TempDir dir;
  const test::ScopedEnv roots("SSL_CERT_FILE", dir.Write("roots.pem", system.ChainPem()));
  const std::pair<Identity, bool> cases[] = {
      {issue(own, "acme.test"), true},
      {issue(own, "Portal.ACME.test", "serverAuth"), true},
      {issue(system, "portal.acme.test"), true},
      {issue(issue(system, "*.acme.test"), "portal.acme.test"), true},
      {issue(issue(own, "*.acme.test"), "portal.acme.test"), true},
      {issue(issue(system, "*.evil.test"), "portal.acme.test"), false},
      {issue(own, "notacme.test"), false},
      {issue(own, "acme.test.evil.test"), false},
      {issue(own, "portal.acme.test", "codeSigning"), false},
      {issue(Identity::Root("own"), "portal.acme.test"), false},
      {Identity::SelfSigned({.dns_names = {"acme.test"}}), false},
      {own.Issue({.dns_names = {"acme.test"}, .not_after = Time::Unix(1'600'000'000)}), false},
  };
  const PeerPolicy policy{"acme.test", own.chain};
  for (int row = 0; const auto& [peer, accepted] : cases) {
    net::Chain chain;
    for (const auto& certificate : peer.chain) chain.push_back(certificate.Der());
    EXPECT_EQ(policy.Check(chain).has_value(), accepted) << "row " << row++;
  }
}

TEST(Server, LeadsToTheApiAndToSshOnly) {
  const Server container({.local_http_addr = ":8080"}), appliance({.appliance_mode = true});
  EXPECT_EQ(Must(container.ResolveTarget("tcp", "")), ":8080");
  EXPECT_EQ(Must(container.ResolveTarget("tcp", "127.0.0.1:2222")), "127.0.0.1:2222");
  EXPECT_EQ(Must(appliance.ResolveTarget("tcp", "127.0.0.1:2222")), "127.0.0.1:22");
  EXPECT_EQ(ErrorOf(container.ResolveTarget("udp", "")),
            R"(unsupported network "udp" (only tcp allowed))");
}

TEST(Server, DoesNotWaitForEverForAHandshakeOrARequest) {
  const test::LogCapture log;
  FakeClock clock;
  const Identity root = Identity::Root();
  const Server server({.tls_config = presenting(root, {})}, clock);
  for (const bool shakes_hands : {false, true}) {
    auto [ours, theirs] = Must(net::Socket::Pair());
    Result<void> served;
    TaskGroup tasks;
    tasks.Go([&](const Context& ctx) { served = server.ServeConn(ctx, ctx, ours); });
    ASSERT_TRUE(clock.AwaitTimer(30s));
    if (shakes_hands) {
      clock.Advance(3500ms);
      ASSERT_OK(net::TlsConn::Client({}, theirs, presenting(root, {"tq-connector-1"})));
      EXPECT_TRUE(
          test::Eventually([&] { return log.Has("Slow TLS handshake: 3.5s (deadline 30s)"); }));
      ASSERT_TRUE(clock.AwaitTimer(30s));
    }
    clock.Advance(30s);
    tasks.Wait();
    EXPECT_THAT(ErrorOf(served),
                HasSubstr(shakes_hands ? "failed to read proxy request: "
                                       : "TLS handshake failed after 30s (deadline 30s)"));
  }
}

// A server with room for two, fed straight through its router, in front of an API that is a bare
// listener.
struct BoundedServerTest : testing::Test {
  // The user's end of a bridged connection.
  struct Bridge {
    bool HungUp() {
      std::array<char, 4096> buffer;
      while (true) {
        const auto read = conn().Read(Context().WithTimeout(10s), buffer);
        if (!read) return !read.error().Is(net::kErrTimeout);
        if (*read == 0) return true;
      }
    }
    bool Open() { return !conn().WaitReadable({}, 100ms).has_value(); }
    net::Conn& conn() { return tls ? static_cast<net::Conn&>(*tls) : *socket; }

    std::unique_ptr<net::Socket> socket;  // Where the session expects it, however the bridge moves.
    std::unique_ptr<net::TlsConn> tls;
  };

  void SetUp() override {
    tasks.Go([&](const Context& ctx) { server.Serve(ctx, ctx, router, ready); });
    ASSERT_TRUE(ready.Wait(Context().WithTimeout(10s)));
  }

  // Reaches the server, which takes it or turns it away; from the user that the edge names.
  Bridge bridge(std::string requester = "192.0.2.7:40000") {
    auto [ours, theirs] = Must(net::Socket::Pair());
    auto taken = std::make_shared<net::Socket>(std::move(ours));
    const router::NamedConnHolder holder{
        .name = kName, .conn = [taken, requester] {
          return std::make_unique<util::CustomAddrConn>(
              std::make_unique<net::Socket>(std::move(*taken)),
              util::CustomAddrConn::Addresses{.remote = requester});
        }};
    EXPECT_OK(router.PublishOne(Context().WithTimeout(10s), holder));
    clock.Advance(1s);  // Each comes a second after the one before.
    return {std::make_unique<net::Socket>(std::move(theirs)), nullptr};
  }

  // A bridge whose user comes through to the API.
  std::pair<Bridge, net::Socket> user(std::string requester = "192.0.2.7:40000") {
    Bridge bridge = this->bridge(std::move(requester));
    bridge.tls = Must(net::TlsConn::Client({}, *bridge.socket, presenting(root, {kProtocol})));
    EXPECT_OK(bridge.tls->Write({}, R"({"network":"tcp","address":"launcher:local"})"));
    std::array<char, 64> answer;
    EXPECT_EQ(std::string(answer.data(), Must(bridge.tls->Read({}, answer))), "{\"error\":\"\"}\n");
    return {std::move(bridge), Must(api.Accept(Context().WithTimeout(10s)))};
  }

  static bool carries(Bridge& from, net::Socket& to) {
    std::array<char, 16> buffer;
    return from.tls->Write({}, "ping") && to.Read(Context().WithTimeout(10s), buffer) == 4;
  }

  static constexpr char kName[] = "dial.launcher.l1.acme.test";
  static constexpr char kProtocol[] = "tq-connector-1";

  const test::LogCapture log;
  FakeClock clock;
  const Identity root = Identity::Root();
  net::Listener api = Must(net::Listener::Tcp("127.0.0.1:0"));
  router::Router router;
  const Server server{
      {.tls_config = {.server_name = kName, .certificate = presenting(root, {}).certificate},
       .local_http_addr = api.Address(),
       .max_connections = 2},
      clock};
  const Signal ready;
  TaskGroup tasks;
};

TEST_F(BoundedServerTest, ClosesForANewcomerWhoeverHasWaitedLongestOnItsClient) {
  Bridge silent = bridge(), quiet = bridge();
  auto [first, first_api] = user();
  EXPECT_TRUE(silent.HungUp());
  EXPECT_TRUE(quiet.Open());

  // Users who came through give way to nobody while they keep up.
  auto [second, second_api] = user();
  EXPECT_TRUE(quiet.HungUp());
  Bridge refused = bridge();
  EXPECT_TRUE(refused.HungUp());
  EXPECT_TRUE(log.Has("Turning a connection away: 2 are served, none waiting on its client"));
  EXPECT_TRUE(carries(first, first_api) && carries(second, second_api));

  // Until one of them stops taking what the API sends.
  TaskGroup flood;
  const Signal stopped;
  flood.Go([&](const Context& ctx) {
    while (second_api.Write(ctx, std::string(1 << 20, 'x'))) continue;
    stopped.Fire();
  });
  std::vector<Bridge> newcomers;
  EXPECT_TRUE(Eventually([&] {
    newcomers.push_back(bridge());
    return stopped.Fired();
  }));
  EXPECT_TRUE(second.HungUp());
  EXPECT_TRUE(carries(first, first_api));
  flood.Stop();
}

TEST_F(BoundedServerTest, SharesItsPlacesAmongTheUsersThatTheEdgeNames) {
  // One user holds both places, and keeps up with both.
  auto [first, first_api] = user("192.0.2.7:1");
  auto [second, second_api] = user("192.0.2.7:2");

  // Another user takes the oldest of them, though it is at work.
  Bridge other = bridge("198.51.100.1:5");
  EXPECT_TRUE(first.HungUp());
  EXPECT_TRUE(other.Open());

  // Now each holds one: neither gives way to the other, only to a newcomer of its own.
  Bridge refused = bridge("192.0.2.7:3");
  EXPECT_TRUE(refused.HungUp());
  EXPECT_TRUE(carries(second, second_api));
  Bridge again = bridge("198.51.100.1:6");
  EXPECT_TRUE(other.HungUp()) << "its own, which waits for the handshake";
  EXPECT_TRUE(again.Open());
  EXPECT_TRUE(carries(second, second_api));
}

// A whole tunnel, between an edge that takes solo connections and an API that is a bare listener.
struct TunnelTest : testing::Test {
  struct User {
    // The answer's line, or why there is none.
    std::string Ask(std::string_view address) {
      (void)tls->Write(ctx, fmt::format(R"({{"network":"tcp","address":"{}"}})", address));
      return Hear();
    }
    std::string Hear() {
      std::array<char, 256> buffer;
      const auto size = tls->Read(ctx, buffer);
      return size ? std::string(buffer.data(), *size) : ErrorOf(size);
    }

    Context ctx = Context().WithTimeout(60s);
    std::unique_ptr<net::Socket> socket;
    std::unique_ptr<net::TlsConn> tls;
  };

  void SetUp() override {
    const Identity own = issue(root, "launcher.acme.test");
    manager = Must(Manager::New({.launcher_id = "l1",
                                 .tenant_domain = "acme.test",
                                 .upstream = edge.Address(),
                                 .upstream_sni = "tcp.test",
                                 .local_http_addr = api.Address(),
                                 .cert_pem = own.ChainPem() + root.ChainPem(),
                                 .key_pem = own.KeyPem()}));
    ASSERT_OK(manager->Start({}, tasks));
    net::Socket master = Must(edge.Accept({}));
    Must(net::TlsConn::Server({}, master, edge_tls));
  }

  User connect(const Identity& identity, std::vector<std::string> protocols = {"tq-connector-1"}) {
    User user;
    user.socket = std::make_unique<net::Socket>(Must(edge.Accept(user.ctx)));
    const auto outer = Must(net::TlsConn::Server(user.ctx, *user.socket, edge_tls));
    router::protocol::SimpleBase framing(*outer);
    EXPECT_THAT(Must(framing.ReadStrings(user.ctx)), testing::ElementsAre(kName));
    Must(framing.WriteStrings(user.ctx, {kName, "192.0.2.7:1", "1"}));
    EXPECT_THAT(Must(framing.ReadStrings(user.ctx)), testing::ElementsAre("1"));
    user.tls = Must(net::TlsConn::Client(user.ctx, *user.socket, presenting(identity, protocols)));
    return user;
  }

  bool logged(std::string_view text) {
    return Eventually([&] { return log.Has(text); });
  }

  static constexpr char kName[] = "dial.launcher.l1.acme.test";
  static constexpr char kAccepted[] = "{\"error\":\"\"}\n";

  test::LogCapture log;
  const Identity root = Identity::Root();
  const Identity portal = issue(root, "portal.acme.test");
  const net::TlsOptions edge_tls = presenting(issue(root, "tcp.test", "serverAuth"), {"tq-3"});
  const test::TempDir dir;
  const test::ScopedEnv roots{"SSL_CERT_FILE", dir.Write("roots.pem", root.ChainPem())};
  net::Listener edge = Must(net::Listener::Tcp("127.0.0.1:0"));
  net::Listener api = Must(net::Listener::Tcp("127.0.0.1:0"));
  std::unique_ptr<Manager> manager;
  TaskGroup tasks;
};

TEST_F(TunnelTest, AUserOutlivesTheManagerButNotItsTasks) {
  User user = connect(portal);
  ASSERT_EQ(user.Ask("launcher:local"), kAccepted);
  net::Socket served = Must(api.Accept(user.ctx));
  manager->Stop();
  manager.reset();
  ASSERT_TRUE(logged("Serving loop ended: context canceled"));
  ASSERT_OK(served.Write({}, "saved"));
  EXPECT_EQ(user.Hear(), "saved");
  tasks.Stop();
  EXPECT_EQ(user.Hear(), "");
}

TEST_F(TunnelTest, TheApiSeesEveryUserComeFromTheTunnelsOwnAddress) {
  for (const char* address : {"", "launcher:local"}) {
    User user = connect(portal);
    ASSERT_EQ(user.Ask(address), kAccepted);
    const net::Socket served = Must(api.Accept(user.ctx));
    EXPECT_EQ(Must(net::SplitHostPort(served.RemoteAddress())).host, kBridgeSourceAddress);
  }
}

TEST_F(TunnelTest, TurnsAwayWhatItMust) {
  EXPECT_EQ(connect(issue(root, "portal.other.test")).Hear(), "remote error: tls: bad certificate");
  EXPECT_TRUE(logged(R"((deadline 30s): client certificate names no host of "acme.test")"));
  EXPECT_EQ(connect(portal, {}).Hear(), "");
  EXPECT_TRUE(logged("unsupported protocol: \n"));
  EXPECT_THAT(connect(portal).Ask("10.0.0.1:22"), HasSubstr("not in launcher allowlist"));
  api = Must(net::Listener::Tcp("127.0.0.1:0"));
  EXPECT_THAT(connect(portal).Ask(""), HasSubstr("failed to connect to 127.0.0.1:"));
}

}  // namespace
}  // namespace tovak::tunnel
