#include "backend/cmd/korvend/internal/applianceupgrade/fixture_test.h"
#include "base/sync/channel.h"

namespace tovak::applianceupgrade {
namespace {

struct Orchestration : Appliance {
  Orchestration() { Restart(); }

  void Restart() {
    Applier record = [this](const Context&, const Row& row) -> Result<void> {
      started.TrySend(row);
      if (row.kind == kApplianceCore) return Fail(Error("Broke").With(Cause{Error("why")}));
      return {};
    };
    orchestrator.emplace(env,
                         Gates{[this] { return window(); }, [this] { return upgrading.load(); }},
                         std::map<Kind, Applier>{{kApplianceCore, record}, {kOSImage, record}});
  }

  Row NextStarted() { return started.Receive(Context().WithTimeout(30s)).value(); }

  std::function<bool()> window = [] { return true; };
  std::atomic<bool> upgrading = false;
  Channel<Row> started{10};
  std::optional<Orchestrator> orchestrator;
};

TEST_F(Orchestration, TheCoreGoesFirstAndItsFailureLetsTheImageFollowAtOnce) {
  Put(kOSImage);
  Put(kApplianceCore);
  orchestrator->StartWatcher({});
  EXPECT_EQ(NextStarted().kind, kApplianceCore);
  EXPECT_EQ(NextStarted().kind, kOSImage);
  EXPECT_FALSE(PhaseOf(kApplianceCore));
  EXPECT_THAT(TakeEvents(), ElementsAre("error: Broke (why)"));
}

TEST_F(Orchestration, ApplyNowPassesAClosedWindowButNotAComponentsUpgrade) {
  window = [] { return false; };
  EXPECT_EQ(json::Write(Must(orchestrator->Status())),
            R"({"apply_now":{"armed":false,"captured_kinds":null,"requested_at":null,)"
            R"("blocked_by":null},"current_versions":{},"upgrades":null})");
  EXPECT_EQ(Must(orchestrator->ApplyAvailableNow()).status, "no_updates");
  Put(kOSImage);
  orchestrator->Tick({});
  upgrading = true;
  EXPECT_EQ(json::Write(Must(orchestrator->ApplyAvailableNow())),
            R"({"status":"accepted","armed":true,"captured_kinds":["os-image"],)"
            R"("requested_at":"2026-01-01T00:00:00Z","blocked_by":"component_upgrading"})");
  orchestrator->Tick({});
  EXPECT_EQ(PhaseOf(kOSImage), Phase::kPending);

  upgrading = false;
  orchestrator->Tick({});
  EXPECT_EQ(NextStarted().phase, Phase::kApplying);
  EXPECT_EQ(orchestrator->BlockedBy(), "appliance_in_flight");
}

TEST_F(Orchestration, ARowReplacedDuringThePassIsAppliedAsItNowIs) {
  Put(kOSImage);
  window = [&] { return Must(store.Upsert({.kind = kOSImage, .bundle_path = "/newer"})); };
  orchestrator->Tick({});
  EXPECT_EQ(NextStarted().bundle_path, "/newer");
}

TEST_F(Orchestration, NothingStartsBesideARowInFlightEvenIfThatCannotBeRead) {
  Put(kOSImage);
  Put(kApplianceCore, Phase::kRestarting);
  clock.Advance(14min);
  orchestrator->Tick({});
  Sql("UPDATE appliance_upgrades SET started_at = 'garbage' WHERE kind = 'appliance-core'");
  orchestrator->Tick({});
  EXPECT_EQ(PhaseOf(kOSImage), Phase::kPending);
  EXPECT_TRUE(log.Has("[WARN] [ApplianceUpgrade]"));

  Sql("UPDATE appliance_upgrades SET started_at = NULL");
  clock.Advance(1min);
  orchestrator->Tick({});
  EXPECT_THAT(TakeEvents(), ElementsAre(HasSubstr("result file missing")));
  EXPECT_EQ(NextStarted().kind, kOSImage);
}

TEST_F(Orchestration, WhatThePreviousRunLeftIsSettledFirst) {
  Put(kOSImage);
  Put(kApplianceCore, Phase::kRestarting);
  Restart();
  orchestrator->Tick({});
  EXPECT_EQ(PhaseOf(kOSImage), Phase::kPending);
  dir.Write(kResultFile, R"({"status":"completed"})");
  orchestrator->Tick({});
  EXPECT_EQ(NextStarted().kind, kOSImage);
}

TEST_F(Orchestration, AStepOfTheClockTakesNoRowFromItsApplier) {
  Applier slow = [](const Context& ctx, const Row&) -> Result<void> {
    ctx.Wait();
    return {};
  };
  Orchestrator staging(env, {}, {{kOSImage, slow}});
  Put(kOSImage);
  staging.Tick({});
  clock.Set(clock.Now() + 24h);
  staging.Tick({});
  EXPECT_EQ(PhaseOf(kOSImage), Phase::kApplying);
}

// While an applier runs, the stale check asks nothing, so only the in-flight check stands between
// its row and a second claim.
TEST_F(Orchestration, ARowThatCannotBeReadBesideARunningApplierHoldsTheOtherBack) {
  Applier slow = [](const Context& ctx, const Row&) -> Result<void> {
    ctx.Wait();
    return {};
  };
  Orchestrator staging(env, {}, {{kOSImage, slow}, {kApplianceCore, slow}});
  Put(kOSImage);
  staging.Tick({});
  ASSERT_EQ(PhaseOf(kOSImage), Phase::kApplying);
  Sql("INSERT INTO appliance_upgrades (kind, version, bundle_path, phase, discovered_at, "
      "updated_at) VALUES ('appliance-core', '3.0', '/core', 'pending', datetime('now'), "
      "datetime('now'));"
      "UPDATE appliance_upgrades SET started_at = 'garbage' WHERE kind = 'os-image'");
  staging.Tick({});
  EXPECT_EQ(PhaseOf(kApplianceCore), Phase::kPending);
  EXPECT_TRUE(log.Has("[WARN] [ApplianceUpgrade] Failed to check for in-flight rows"));
}

struct Appliers : Appliance {
  // "ok", or the failure's message.
  std::string Run(const Applier& apply, const Kind& kind, const Context& ctx = {}) {
    Must(store.Delete(kind));
    Put(kind);
    auto applied = apply(ctx, *Must(store.Claim(kind)));
    return applied ? "ok" : applied.error().message();
  }
};

TEST_F(Appliers, TheActivationRequestStaysOnlyIfTheRestartFollows) {
  Result<void> signalled;
  const Applier apply = ApplianceCoreApplier(env, [&] { return signalled; });
  dir.Write(kResultFile, "stale");
  EXPECT_EQ(Run(apply, kApplianceCore), "ok");
  EXPECT_EQ(dir.Read("staged/activation.json"), R"({
  "bundle_path": "/bundle",
  "sha256": "abc",
  "update_id": "appliance-core:abc",
  "version": "2.0"
}
)");
  EXPECT_FALSE(dir.Has(kResultFile));
  EXPECT_EQ(PhaseOf(kApplianceCore), Phase::kRestarting);

  signalled = Fail("busy");
  EXPECT_EQ(Run(apply, kApplianceCore), "Failed to signal appliance core update");
  EXPECT_EQ(apply({}, {.kind = kApplianceCore}).error().message(),
            "Failed to mark appliance core update restarting");
  CancelContext ended;
  ended.Cancel();
  EXPECT_EQ(Run(apply, kApplianceCore, ended), "Appliance core update canceled");
  EXPECT_FALSE(dir.Has("staged/activation.json"));
}

TEST_F(Appliers, AnImageGoesNoFurtherThanItsFirstFailedStep) {
  const struct {
    const char *refused, *outcome, *last_call, *expected_slot;
  } cases[] = {
      {"", "ok", "reboot", "b"},
      {"stage", "OS updates staging failed", "stage", ""},
      {"status", "ok", "reboot", ""},
      {"flip", "OS updates bootloader flip failed", "flip", "b"},
      {"reboot", "OS updates reboot request failed", "reboot", "b"},
  };
  for (const auto& [refused, outcome, last_call, expected_slot] : cases) {
    vozida.Set({.refused = refused});
    EXPECT_EQ(Run(OSImageApplier(env), kOSImage), outcome);
    EXPECT_EQ(vozida.Get().calls.back(), last_call);
    EXPECT_EQ(Must(store.GetByKind(kOSImage))->expected_partition, expected_slot);
  }
}

}  // namespace
}  // namespace tovak::applianceupgrade
