/*
 * Checks the store's rules on rows against a test database, directory and clock from the shared
 * fixture: which files a replacement removes, when writes are refused, and which times survive
 * later changes.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/fixture_test.h"

namespace tovak::applianceupgrade {
namespace {

using StoreTest = Appliance;

TEST_F(StoreTest, ReplacingARowRemovesItsFileOnlyFromTheCache) {
  dir.Write("cache/one", "");
  dir.Write("cache-not/two", "");
  dir.Write("three", "");
  auto offer = [&](std::string name) {
    return Must(store.Upsert({.kind = kOSImage, .bundle_path = dir.path() + "/" + name}));
  };
  // Offering the same path twice must not delete the file that the new row still needs.
  ASSERT_TRUE(offer("cache/one") && offer("cache/one"));
  EXPECT_TRUE(dir.Has("cache/one"));
  // Each offer replaces the one before, so the path under test is always the previous one. The
  // final "x" is there to replace "cache", the cache directory itself, which must survive.
  ASSERT_TRUE(offer("cache-not/two") && offer("cache/../three") && offer("cache") && offer("x"));
  EXPECT_FALSE(dir.Has("cache/one"));
  EXPECT_TRUE(dir.Has("cache-not/two") && dir.Has("three") && dir.Has("cache"));
}

TEST_F(StoreTest, NoKindIsStoredWhileARowIsArmedOrInFlight) {
  Put(kOSImage);
  ASSERT_TRUE(Must(store.ApplyAvailableNow()));
  EXPECT_FALSE(Must(store.Upsert({.kind = kApplianceCore})));
  // Deleting the armed row lifts the block, so the refusals below come from the rebooting row
  // alone.
  Must(store.Delete(kOSImage));
  Put(kOSImage, Phase::kRebooting);
  EXPECT_FALSE(Must(store.ApplyAvailableNow()));
  EXPECT_FALSE(Must(store.Upsert({.kind = kApplianceCore})));
  EXPECT_FALSE(Must(store.Upsert({.kind = kOSImage})));
}

TEST_F(StoreTest, ARowKeepsItsFirstTimesAndIsClaimedOnce) {
  // The odd 250ms show which times keep fractions: discovered_at does, the others are cut to the
  // second.
  clock.Advance(250ms);
  Put(kOSImage);
  // The second request, at 00:02, must leave apply_now_requested_at at 00:01.
  for (int i = 0; i < 2; i++) {
    clock.Advance(1min);
    Must(store.ApplyAvailableNow());
  }
  EXPECT_EQ(Must(store.Claim(kOSImage))->phase, Phase::kApplying);
  EXPECT_FALSE(Must(store.Claim(kOSImage)));
  clock.Advance(1min);
  EXPECT_TRUE(Must(store.UpdatePhase(kOSImage, Phase::kApplying, Phase::kRebooting, "soon")));
  EXPECT_EQ(json::Write(*Must(store.GetByKind(kOSImage))),
            R"({"kind":"os-image","version":"2.0","sha256":"abc","build_id":"new",)"
            R"("phase":"rebooting","apply_now":true,)"
            R"("apply_now_requested_at":"2026-01-01T00:01:00Z","message":"soon",)"
            R"("discovered_at":"2026-01-01T00:00:00.25Z","started_at":"2026-01-01T00:02:00Z",)"
            R"("updated_at":"2026-01-01T00:03:00Z"})");
}

}  // namespace
}  // namespace tovak::applianceupgrade
