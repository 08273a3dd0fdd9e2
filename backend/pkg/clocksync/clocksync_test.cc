#include "backend/pkg/clocksync/engine.h"
#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/crypto/testing/authority.h"
#include "base/http/testing/testing.h"
#include "base/sync/channel.h"
#include "base/testing/testing.h"

namespace tovak::clocksync {
namespace {

using test::ErrorOf;
using test::Must;
using testing::HasSubstr;
using testing::Not;

constexpr Duration kYear = 365 * 24h;

TEST(DeriveSource, FollowsTheOutboundMode) {
  auto derive = [](std::string mode, std::string sni, std::string gateway, Overrides over = {}) {
    return DeriveSource(
        {.mode = mode, .upstream_sni = sni, .proxy_url = "proxy", .qg_address = gateway}, "base",
        over);
  };
  EXPECT_EQ(Must(derive("", "", "")), (Source{"https://clock.base/", "clock.base"}));
  EXPECT_EQ(Must(derive("custom_proxy", "", "")).proxy_url, "proxy");
  EXPECT_EQ(Must(derive("upstream_qg", "e.t.x", "gw:1")), (Source{"https://gw:1/", "clock.t.x"}));
  EXPECT_EQ(Must(derive("airgapped", "e.t", "gw")), (Source{"https://gw/", "clock.t", "proxy"}));
  EXPECT_TRUE(Must(derive("airgapped", "", "", {.address = "a"})).top_node);
  EXPECT_EQ(Must(derive("airgapped", "", "", {"a", "n"})), (Source{"https://a/", "n"}));
  EXPECT_THAT(ErrorOf(derive("upstream_qg", "nodot", "gw", {"a", "n"})), HasSubstr("incomplete"));
  EXPECT_THAT(ErrorOf(derive("airgapped", "", "gw")), HasSubstr("SNI missing"));
  EXPECT_EQ(ErrorOf(derive("Direct", "", "")), R"(clock source: unknown outbound mode "Direct")");
}

TEST(Capability, IsBit25OfTheEffectiveSet) {
  EXPECT_TRUE(parseCapEff("CapPrm:\t0\nCapEff:\t0000000002000000\n"));
  EXPECT_FALSE(parseCapEff("CapPrm:\t1ffffffffff\nCapEff:\t00000000a80425fb\n"));
  EXPECT_FALSE(parseCapEff("CapEff: zz\n"));
  EXPECT_FALSE(parseCapEff(""));
}

TEST(Config, KubernetesForcesSteppingOffAndBadIntervalsFallBack) {
  test::ScopedEnv on("LAUNCHER_CLOCK_SYNC", "ON"), bare("KUBERNETES_SERVICE_HOST", "");
  EXPECT_EQ(Config::FromEnvironment().mode_label, "on");
  test::ScopedEnv kubernetes("KUBERNETES_SERVICE_HOST", "10.0.0.1");
  EXPECT_FALSE(Config::FromEnvironment().enabled);
  for (auto [text, seconds] : {std::pair{"90s", 90}, {"abc", 900}, {"-5m", 900}}) {
    test::ScopedEnv interval("LAUNCHER_CLOCK_INTERVAL", text);
    EXPECT_EQ(Config::FromEnvironment().interval, seconds * 1s);
  }
}

TEST(Client, BelievesAnUntimelyCertificateOnlyAtTheClaimedTime) {
  const Time then = SystemClock().Now() + 2 * kYear;
  const auto root = test::Identity::Root();
  const auto leaf =
      root.Issue({.dns_names = {"clock.test"}, .not_before = then - 24h, .not_after = then + 24h});
  Guarded<Time> claimed(then);
  const test::HttpServer server(
      [&](auto&, http::ResponseWriter& reply) {
        reply.Write(fmt::format("{}\n", claimed.Get().unix_seconds()));
      },
      {.tls = true, .certificate = {leaf.ChainPem(), leaf.KeyPem()}});
  auto measure = [&](std::string name, const test::Identity& trusted) {
    return Client({server.url("/"), name}, {.samples = 1, .roots_pem = trusted.ChainPem()})
        .Measure({});
  };

  const Sample sample = Must(measure("clock.test", root));
  EXPECT_TRUE(sample.claimed_time_tls);
  EXPECT_NEAR(Seconds(sample.offset), Seconds(2 * kYear), 120);
  EXPECT_FALSE(measure("other.test", root));
  EXPECT_FALSE(measure("clock.test", test::Identity::Root("Stranger")));
  claimed.Set(then + kYear);
  EXPECT_THAT(ErrorOf(measure("clock.test", root)),
              HasSubstr("claimed-time certificate verification failed"));
}

struct FakeApplier : Applier {
  Result<void> Apply(const Context&, Duration offset) override {
    steps.push_back(offset);
    return outcome;
  }
  Result<void> Heartbeat(const Context&) override {
    heartbeats++;
    return outcome;
  }
  std::string_view Name() const override { return "fake"; }
  bool Privileged() const override { return privileged; }

  std::vector<Duration> steps;
  int heartbeats = 0;
  bool privileged = true;
  Result<void> outcome;
};

// The local clock stands in the middle of a second, so that offsets come out whole.
struct Sync : testing::Test {
  static constexpr int64_t kNow = 1'800'000'000;

  struct Answer {
    std::string body;
    int status = 200;
    Duration delay{};
  };
  static Answer Ahead(Duration offset) { return {std::to_string(kNow + offset / 1s)}; }

  Sync() { Build(/*enabled=*/true); }

  void Build(bool enabled) {
    auto owned = std::make_unique<FakeApplier>();
    applier = owned.get();
    engine.emplace(
        Config{.enabled = enabled, .measurement = {.samples = 1, .insecure = true}},
        [this] { return source; }, std::move(owned), clock);
  }

  Status Against(std::vector<Answer> script) {
    for (Answer& answer : script) answers.TrySend(std::move(answer));
    return engine->SyncNow({});
  }

  test::LogCapture log;
  FakeClock clock{Time::Unix(kNow) + 500ms};
  Channel<Answer> answers{10};
  test::HttpServer server{[this](http::Request& request, http::ResponseWriter& reply) {
                            auto answer = answers.Receive(request.ctx);
                            if (!answer) return;
                            clock.Advance(answer->delay);
                            reply.headers().Set("Location", "/");
                            reply.Send(answer->status, "text/plain", answer->body);
                          },
                          {.tls = true}};
  Source source{server.url("/"), "clock.test"};
  FakeApplier* applier = nullptr;
  std::optional<Engine> engine;
};

TEST_F(Sync, StepsFromTheThresholdOnAndConfirmsLargeOffsets) {
  using enum Outcome;
  const struct {
    std::vector<Answer> answers;
    Outcome outcome;
    std::vector<Duration> steps{};
  } cases[] = {
      {{Ahead(-1s)}, kInSync},
      {{Ahead(2s)}, kStepped, {2s}},
      {{Ahead(-59min)}, kStepped, {-59min}},
      {{Ahead(2h), Ahead(2h + 30s)}, kStepped, {2h + 30s}},
      {{Ahead(2h), Ahead(2h + 31s)}, kUnconfirmed},
      {{Ahead(2h), Ahead(-2h)}, kUnconfirmed},
      {{Ahead(1h), Ahead(1h - 1s)}, kUnconfirmed},
      {{Ahead(2h), {"down", 503}}, kError},
      {{{"9223372036854775807"}, {"-9223372036854775808"}}, kUnconfirmed},
      {{{"-9223372036854775808"}, Ahead(0s)}, kUnconfirmed},
  };
  for (const auto& [answers, outcome, steps] : cases) {
    SCOPED_TRACE(answers.back().body);
    EXPECT_EQ(Against(answers).last_result, outcome);
    EXPECT_EQ(std::exchange(applier->steps, {}), steps);
  }
  EXPECT_EQ(applier->heartbeats, 1);
  EXPECT_NE(engine->Status().last_step, "");
}

TEST_F(Sync, TouchesTheClockOnlyWhenEnabledAndPrivileged) {
  applier->outcome = Fail("refused");
  EXPECT_EQ(Against({Ahead(0s)}).last_result, Outcome::kInSync);
  EXPECT_EQ(Against({Ahead(10s)}).last_error, "applying step of 10.0s via fake: refused");
  EXPECT_EQ(engine->Status().last_step, "");
  applier->privileged = false;
  EXPECT_EQ(Against({Ahead(10s)}).last_result, Outcome::kUnprivileged);
  EXPECT_EQ(applier->steps.size(), 1);

  Build(/*enabled=*/false);
  EXPECT_EQ(Against({Ahead(10s)}).last_result, Outcome::kWouldStep);
  Against({Ahead(0s)});
  EXPECT_EQ(applier->heartbeats + applier->steps.size(), 0);
}

TEST_F(Sync, SaysWhatWasWrongButNotTheProxysPassword) {
  EXPECT_THAT(Against({{"abc"}}).last_error, HasSubstr(R"(unparseable clock response "abc")"));
  EXPECT_THAT(Against({{" down\n", 503}}).last_error, HasSubstr(R"(returned 503 "down")"));
  EXPECT_THAT(Against({{"", 302}}).last_error, HasSubstr("clock service must not redirect"));
  EXPECT_EQ(Against({{Ahead(0s).body + std::string(60, ' ') + "more"}}).last_error, "");

  source.proxy_url = "http://user:s3cret/%zz@proxy:port";
  EXPECT_EQ(Against({}).last_result, Outcome::kError);
  EXPECT_THAT(engine->Status().last_error + log.text(), Not(HasSubstr("s3cret")));
}

TEST_F(Sync, TheQuickestSampleCounts) {
  for (const Answer& answer :
       {Answer{"1", 200, 40ms}, {"2", 200, 25ms}, {"3", 200, 25ms}, {"4", 500}}) {
    answers.TrySend(answer);
  }
  const Sample best = Must(Client(source, {.samples = 4, .insecure = true}, clock).Measure({}));
  EXPECT_EQ(best.claimed_time, Time::Unix(2));
  EXPECT_EQ(best.round_trip, 25ms);
}

TEST_F(Sync, NeitherTheStatusNorShutdownWaitsForASilentService) {
  TaskGroup tasks;
  tasks.Go([this](const Context& ctx) { engine->Run(ctx); });
  ASSERT_TRUE(test::Eventually([&] { return !server.seen().empty(); }));
  EXPECT_EQ(json::Write(engine->Status()),
            R"({"mode":"on","offset_seconds":0,"rtt_ms":0,"privileged":false})");
  tasks.Stop();
  EXPECT_THAT(engine->Status().last_error, HasSubstr("context canceled"));
}

TEST(VozidaClockApplier, SendsTheTargetAndQuotesARefusal) {
  test::TempDir dir;
  const test::HttpServer vozida(
      [](http::Request& request, auto& reply) { reply.Error(500, Must(request.body.ReadAll())); },
      {.unix_socket = dir / "socket"});
  FakeClock clock(Time::Unix(100));
  VozidaClockApplier applier(dir / "socket", clock);
  EXPECT_EQ(ErrorOf(applier.Apply({}, 3s)),
            R"(vozida clock call returned 500: {"target_unix_ms":103000})");
  EXPECT_THAT(ErrorOf(applier.Heartbeat({})), HasSubstr(R"({"heartbeat":true})"));
}

}  // namespace
}  // namespace tovak::clocksync
