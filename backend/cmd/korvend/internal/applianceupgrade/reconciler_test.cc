#include "backend/cmd/korvend/internal/applianceupgrade/fixture_test.h"

namespace tovak::applianceupgrade {
namespace {

struct Recovery : Appliance {
  Result<bool> Pass() { return reconciler.Reconcile({}, Must(store.ListInFlight())); }

  // The one event with which the row ends.
  std::string Outcome() {
    EXPECT_FALSE(Must(Pass()));
    EXPECT_THAT(Must(store.List()), IsEmpty());
    EXPECT_FALSE(dir.Has(kResultFile));
    return fmt::format("{}", fmt::join(TakeEvents(), "; "));
  }

  Reconciler reconciler{env, [](const Kind&) {}};
};

TEST_F(Recovery, OnlyAMatchingCompletedResultInstallsTheVersion) {
  const struct {
    const char *file, *event, *version;
  } cases[] = {
      {R"({"status":"failed","message":"Rolled back","details":"why"})", "error: Rolled back (why)",
       ""},
      {R"({"status":"completed","severity":"error","message":"Odd"})", "error: Odd ()", ""},
      {R"({"status":"other"})", "info: Appliance core update status: other ()", ""},
      {R"({"status":"completed","update_id":"appliance-core:ABC"})",
       "did not match v2.0 (result update_id=appliance-core:ABC", ""},
      {R"({"status":"completed","sha256":"x"})", "(result sha256=x expected_sha256=abc)", ""},
      {" null\n", "did not match v2.0 (empty appliance-core result)", ""},
      {R"({"status":"completed","update_id":"appliance-core:abc","version":"9","message":"Done"})",
       "info: Done ()", "2.0"},
  };
  for (const auto& [file, event, version] : cases) {
    Put(kApplianceCore, Phase::kRestarting);
    dir.Write(kResultFile, file);
    EXPECT_THAT(Outcome(), HasSubstr(event));
    EXPECT_EQ(store.GetCurrentVersions().appliance_core, version);
  }
  EXPECT_EQ(store.ApplianceCoreHash(), "abc");
}

TEST_F(Recovery, AnUnreadableResultIsWaitedOutAndAStaleOneAbandoned) {
  Put(kApplianceCore, Phase::kRestarting);
  dir.Write(kResultFile, R"({"status":"completed","timestamp":"soon"})");
  EXPECT_FALSE(Pass());
  clock.Advance(5min - 1s);
  EXPECT_TRUE(Must(Pass()));
  clock.Advance(1s);
  EXPECT_EQ(Outcome(), "error: Appliance core update to v2.0 interrupted (result file missing)");

  Put(kApplianceCore, Phase::kRestarting);
  dir.Write(kResultFile, "{");
  clock.Advance(15min);
  EXPECT_THAT(Outcome(), HasSubstr("Appliance core update to v2.0 abandoned after repeated"));
}

TEST_F(Recovery, TheResultFileStaysForAsLongAsItsRowMightExist) {
  Put(kApplianceCore, Phase::kRestarting);
  dir.Write(kResultFile, R"({"status":"completed"})");
  EXPECT_OK(reconciler.Reconcile({}, {}));
  Sql("ALTER TABLE appliance_upgrades RENAME TO hidden");
  EXPECT_FALSE(reconciler.Reconcile({}, {}));
  Sql("ALTER TABLE hidden RENAME TO appliance_upgrades;"
      "CREATE TRIGGER keep BEFORE DELETE ON appliance_upgrades BEGIN SELECT RAISE(FAIL, 'no'); "
      "END");
  EXPECT_FALSE(Pass());
  EXPECT_TRUE(dir.Has(kResultFile));

  Sql("DROP TRIGGER keep; DELETE FROM appliance_upgrades");
  EXPECT_OK(Pass());
  EXPECT_FALSE(dir.Has(kResultFile));
}

TEST_F(Recovery, AnImageIsJudgedByTheSlotAndTheBuildThatRun) {
  const struct {
    const char *expected_slot, *build_id, *event, *version;
  } cases[] = {
      {"b", "new", "error: OS upgrade failed, rolled back to previous partition", ""},
      {"a", "old", "error: OS upgrade booted expected partition but build does not match", ""},
      {"", "old", "error: OS upgrade failed, rolled back to previous version", ""},
      {"a", "new", "info: OS image upgraded to v2.0 (expected_partition=a", "2.0"},
      {"", "new", "info: OS image upgraded to v2.0 (build_id=new)", "2.0"},
  };
  for (const auto& [expected_slot, build_id, event, version] : cases) {
    Put(kOSImage, Phase::kRebooting);
    Must(store.SetExpectations(kOSImage, expected_slot, "new"));
    vozida.Lock()->build_id = build_id;
    EXPECT_THAT(Outcome(), HasSubstr(event));
    EXPECT_EQ(store.GetCurrentVersions().os_image, version);
  }
}

TEST_F(Recovery, VozidaIsWaitedForFifteenMinutes) {
  Put(kOSImage, Phase::kRebooting);
  vozida.Lock()->refused = "status";
  clock.Advance(14min);
  EXPECT_TRUE(Must(Pass()));
  clock.Advance(1min);
  EXPECT_THAT(Outcome(), HasSubstr("failed (vozida status unavailable after 15m0s: refused)"));
}

TEST_F(Recovery, ARowThatWasNeverHandedOverIsInterrupted) {
  for (auto [kind, event] : {std::pair{"appliance-core", "stopped before corrin was signaled"},
                             {"os-image", "interrupted before flip (build_id=new)"},
                             {"firmware", "(kind=firmware phase=applying)"}}) {
    Put(kind, Phase::kApplying);
    EXPECT_THAT(Outcome(), HasSubstr(event));
  }
}

}  // namespace
}  // namespace tovak::applianceupgrade
