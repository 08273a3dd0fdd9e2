#include "backend/pkg/upstream/upstream.h"

#include <poll.h>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/upstream/master.h"
#include "base/crypto/testing/authority.h"
#include "base/testing/testing.h"

namespace tovak::upstream {
namespace {

using protocol::Strings;
using test::Must;

// The edge's end of one connection.
struct Accepted {
  Strings Read() { return Must(protocol::SimpleBase(*conn.tls).ReadStrings(ctx)); }
  void Write(const Strings& items) {
    Must(protocol::SimpleBase(*conn.tls).WriteStrings(ctx, items));
  }

  EdgeConn conn;
  Context ctx = Context().WithTimeout(60s);
};

struct UpstreamTest : testing::Test {
  void SetUp() override {
    names.Add({{"own"}});
    Must(config.kvcp_manager->SetEndpointTlsCertificates({&identity, 1}));
    tasks.Go([this](const Context& lifetime) { upstream::Run(lifetime, lifetime, config, clock); });
  }

  Accepted accept(std::vector<std::string> protocols) {
    Accepted edge{EdgeConn(Must(listener.Accept(Context().WithTimeout(60s))))};
    const net::KeyPair pair{identity.chain[0].Pem(), identity.key.Pem()};
    edge.conn.tls =
        Must(net::TlsConn::Server(edge.ctx, *edge.conn.socket,
                                  {.certificate = [=] { return pair; }, .protocols = protocols}));
    return edge;
  }

  Accepted acceptMaster() {
    Accepted master = accept({protocol::kMaster33});
    EXPECT_EQ(master.Read().size(), 1U);
    EXPECT_EQ(master.Read(), Strings{"own"});
    master.Write({"id"});
    return master;
  }

  Accepted acceptSlave() {
    Accepted slave = accept({protocol::kSlave});
    EXPECT_EQ(slave.Read(), Strings{"id"});
    return slave;
  }

  void pass(Duration timer) {
    ASSERT_TRUE(clock.AwaitTimer(timer));
    clock.Advance(timer);
  }

  bool logged(std::string_view text) {
    return test::Eventually([&] { return log.Has(text); });
  }

  // Lets the back-off run out, whatever its jitter.
  void awaitRedial() {
    ASSERT_TRUE(test::Eventually([&] {
      clock.Advance(50ms);
      return os::Await(Context().WithTimeout(10ms), listener.fd(), POLLIN).has_value();
    }));
  }

  test::LogCapture log;
  FakeClock clock;
  const crypto::KeyPair identity = test::Identity::Root();
  net::Listener listener = Must(net::Listener::Tcp("127.0.0.1:0"));
  const Config config{.addr = listener.Address(),
                      .router = std::make_shared<router::Router>(),
                      .tls_config = {.skip_verify = true},
                      .kvcp_manager = Must(kvcp::NewManager(identity)),
                      .concurrency = 1};
  const router::Queue queue = std::make_shared<router::HandOff>();
  router::SubscriptionManager names{*config.router, queue};
  TaskGroup tasks;
};

TEST_F(UpstreamTest, KeepsTheEdgeInformed) {
  Accepted master = acceptMaster();
  pass(15s);
  EXPECT_EQ(master.Read(), Strings{"K"});

  config.kvcp_manager->SetJwtCertificatesProxy({"token"});
  EXPECT_EQ(master.Read(), Strings{"C"});
  EXPECT_EQ(master.Read(), Strings{"token"});

  config.router->NotifyChange();
  names.Add({{"second"}});
  config.router->NotifyChange();
  pass(1s);
  EXPECT_EQ(master.Read(), Strings{"R"});
  EXPECT_EQ(master.Read(), (Strings{"own", "second"}));

  master.Write({"noise"});
  EXPECT_TRUE(logged("master connection has been closed unexpectedly"));
}

TEST_F(UpstreamTest, HandsOverTheBareSocketAndRefusesOtherNames) {
  const Accepted master = acceptMaster();
  Accepted stray = acceptSlave();
  stray.Write({"other", "192.0.2.7:1", "1"});
  EXPECT_EQ(stray.Read(), Strings{"0"});

  Accepted slave = acceptSlave();
  slave.Write({"own", "192.0.2.7:1", "1"});
  const auto bridged = Must(queue->Receive(slave.ctx)).conn();
  EXPECT_EQ(slave.Read(), Strings{"1"});
  tasks.Stop();
  ASSERT_OK(bridged->Write({}, "bare"));
  std::string heard(4, ' ');
  ASSERT_OK(slave.conn.socket->ReadFull(slave.ctx, heard));
  EXPECT_EQ(heard, "bare");
}

TEST_F(UpstreamTest, FallsBackToSoloAndJudgesHowParkedConnectionsEnd) {
  accept({protocol::kSolo});
  {
    Accepted recycled = accept({protocol::kSolo});
    EXPECT_EQ(recycled.Read(), Strings{"own"});
    ASSERT_TRUE(clock.AwaitTimer(90s));
    clock.Advance(25s);
  }
  const Accepted silent = accept({protocol::kSolo});
  EXPECT_FALSE(log.Has("[WARN]"));
  pass(90s);
  EXPECT_TRUE(logged("heard nothing for 90s, assuming dead path"));
}

TEST_F(UpstreamTest, GivesUpOnAMuteEdgeAndSurvivesAnAbsurdLength) {
  Accepted mute = accept({protocol::kMaster32});
  EXPECT_EQ(mute.Read(), Strings{"own"});
  pass(30s);
  EXPECT_TRUE(logged("master conn init: error getting master id: "));

  awaitRedial();
  const Accepted absurd = accept({protocol::kMaster32});
  ASSERT_OK(absurd.conn.tls->Write({}, std::string(8, '\xff')));
  EXPECT_TRUE(logged("exceeds the limit"));

  awaitRedial();
  acceptMaster();
}

}  // namespace
}  // namespace tovak::upstream
