/*
 * Runs the version comparison, the downloader, the poller and the service against a local package
 * service, a real store and a temporary cache directory. Tests publish builds, call the poller by
 * hand and then look at the cache, the stored row, the events and the log. The clock moves only
 * when a test advances it, so the backoff gives the same result on each run.
 */
#include "backend/cmd/korvend/internal/applianceupgrade/fixture_test.h"
#include "backend/cmd/korvend/internal/applianceupgrade/version.h"
#include "backend/pkg/setup/outbound/client.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/supervisor/testing/package_service.h"
#include "base/os/file.h"

namespace tovak::applianceupgrade {
namespace {

// Numbers compare as numbers, so 1.10.0 beats 1.9.9, but pre-release tags compare as text, which
// puts rc.10 below rc.9. Strings such as "1.2.3+5" or "1..3" count as newer than a different
// installed version, even one that looks higher.
TEST(Version, Order) {
  const struct {
    const char *candidate, *installed;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.9", true},    {"2.0.0", "10.0.0", false},    {" v1.2 ", "01.2.0", false},
      {"1.2.3", "1.2.3-rc1", true}, {"1.2.3-rc1", "1.2.3", false}, {"1-beta", "1-alpha", true},
      {"1-rc.10", "1-rc.9", false}, {"1.2.3-", "1.2.3", false},    {"1.2.3+5", "1.2.4", true},
      {"1.2.3.4", "2", true},       {"abc", "abc", false},         {"1..3", "2", true},
  };
  for (const auto& [candidate, installed, newer] : cases) {
    EXPECT_EQ(versionStrictlyGreater(candidate, installed), newer) << candidate;
  }
}

// The order of the members matters: upstream takes its address from cloud, and the poller is built
// from upstream and env.
struct Discovery : Appliance {
  Metadata Publish(const std::string& version) {
    return cloud.Publish(kApplianceCore, version, test::Package({{"file", version}}));
  }
  std::vector<std::string> Cache() { return Must(os::ListDir(dir / "cache")); }

  test::PackageService cloud;
  Upstream upstream{.packages = packageclient::Client(cloud.url())};
  int wakeups = 0;
  UpdatePoller poller{kApplianceCoreChannel, env, upstream, [this] { wakeups++; }};
};

// The second poll must neither download nor wake anyone again. Of the files planted beforehand
// only the .tmp goes: the others are a directory or lack the prefix "appliance-core-".
TEST_F(Discovery, FetchesANewBundleOnceAndTidiesOnlyItsOwnKind) {
  for (auto name : {"appliance-core-1.apk.tmp", "appliance-core-dir/x", "os-image-1", "ovix.apk"}) {
    dir.Write(os::Join("cache", name), "");
  }
  const Metadata build = Publish("../2 b");
  poller.PollOnce({});
  poller.PollOnce({});
  // In "../2 b" the slash and the blank become "_" while the dots stay, which gives ".._2_b".
  const std::string name = "appliance-core-.._2_b-" + build.sha256.substr(0, 16) + ".apk";
  EXPECT_THAT(Cache(), ElementsAre(name, "appliance-core-dir", "os-image-1", "ovix.apk"));
  EXPECT_EQ(Must(store.GetByKind(kApplianceCore))->bundle_path, dir / ("cache/" + name));
  EXPECT_EQ(wakeups, 1);
  EXPECT_FALSE(cloud.seen().front().headers.Has("Authorization"));

  // A new Downloader has no memory of the first one, but finds the finished file, verifies it and
  // stores the row without a second download.
  EXPECT_TRUE(Downloader(kApplianceCoreChannel, env, upstream).HandleUpdate({}, build));
  EXPECT_EQ(cloud.downloads(), 1);
}

TEST_F(Discovery, PassesOverWhatIsOldUnsafeOrUntimely) {
  Must(store.PersistApplianceCoreInstalled("installed", "2.0"));
  Publish("2.0");
  poller.PollOnce({});
  EXPECT_TRUE(log.Has("Ignoring appliance-core v2.0: not newer than installed v2.0"));
  // The explicit length keeps the zero byte; a plain literal would end after the "3".
  Publish(std::string("3\0x", 3));
  poller.PollOnce({});
  EXPECT_TRUE(log.Has("unusable file name"));
  Put(kOSImage, Phase::kRebooting);
  Publish("3.0");
  poller.PollOnce({});
  EXPECT_EQ(cloud.downloads(), 0);

  // The build that was put off was not marked as handled, so the same poller takes it up once the
  // other kind's row is gone.
  Must(store.Delete(kOSImage));
  poller.PollOnce({});
  EXPECT_EQ(PhaseOf(kApplianceCore), Phase::kPending);
}

// The flipped bit leaves the size as it was, so only the digest shows the damage. Three failures
// reach the threshold, and the last two of the five polls are held back.
TEST_F(Discovery, ACorruptDownloadIsDeletedAndThenRetriedHourly) {
  Publish("2.0");
  cloud.OnDownload([](auto&, auto&, std::string& content) { content[20] ^= 1; });
  for (int i = 0; i < 5; i++) poller.PollOnce({});
  EXPECT_EQ(cloud.downloads(), 3);
  EXPECT_THAT(Cache(), IsEmpty());
  EXPECT_THAT(TakeEvents(), ElementsAre(HasSubstr("hourly (version=2.0 consecutive_failures=3")));

  cloud.OnDownload(nullptr);
  clock.Advance(70min);
  poller.PollOnce({});
  EXPECT_THAT(TakeEvents(), ElementsAre(HasSubstr("recovered (version=2.0 succeeded_after")));
  EXPECT_EQ(wakeups, 1);
}

// The offer has no digest, so the row falls back on "abc" from the metadata and gets as far as the
// space check. A full disk must not count towards the backoff.
TEST_F(Discovery, AnOfferTooLargeForTheDiskIsAShortfall) {
  const test::HttpServer huge([](auto&, http::ResponseWriter& reply) {
    reply.Json(200, packageclient::DownloadURLResponse{.size = INT64_MAX});
  });
  Downloader downloader(kOSImageChannel, env, {.packages = packageclient::Client(huge.url())});
  EXPECT_FALSE(downloader.HandleUpdate({}, {.version = "2", .sha256 = "abc", .build_id = "new"}));
  EXPECT_EQ(events.DiskShortfalls().size(), 1);
  EXPECT_FALSE(log.Has("download cycle failed"));
}

TEST_F(Discovery, AStoredProxyThatDoesNotParseFailsEachRequestWithoutShowingItsPassword) {
  Must(setup::SaveOutboundConnectivity(
      *db, setup::BuildOutboundConnectivityCustomProxy("u:hunter2@h:1", "example.com")));
  const Upstream proxied{
      .packages = packageclient::Client(cloud.url(), setup::OutboundHTTPClient(*db, 30s))};
  const Metadata build = Publish("2.0");
  UpdatePoller(kApplianceCoreChannel, env, proxied, [] {}).PollOnce({});
  Downloader downloader(kApplianceCoreChannel, env, proxied);
  // The poll above fails before it has a build, so HandleUpdate is called directly, three times,
  // to reach the threshold and bring out the event that quotes the last error.
  for (int i = 0; i < 3; i++) EXPECT_FALSE(downloader.HandleUpdate({}, build));

  EXPECT_TRUE(log.Has("Failed to poll appliance-core version"));
  EXPECT_TRUE(log.Has("invalid proxy URL"));
  const auto events = TakeEvents();
  EXPECT_THAT(events, ElementsAre(HasSubstr("last_error=")));
  EXPECT_THAT(log.text() + fmt::format("{}", fmt::join(events, "\n")),
              testing::Not(HasSubstr("hunter2")));
  // Nothing may reach the service directly when the proxy cannot be used.
  EXPECT_TRUE(cloud.seen().empty());
}

// The appliance-core version comes from the manifest file and the OS version from the scripted
// vozida. The blank and the newline around "staged" must be trimmed.
TEST_F(Discovery, TheServiceSeedsTheVersionsBeforeItPolls) {
  dir.Write("appliance-core.manifest.json", R"({"version":"1.5"})");
  dir.Write("appliance-core.apk.sha256", " staged\n");
  test::ScopedEnv skip("LAUNCHER_SKIP_OS_UPDATE", "true");
  Service service({.db = *db,
                   .events = events,
                   .upstream = upstream,
                   .vozida = env.vozida,
                   .layout = env.layout,
                   .clock = clock});
  service.SeedCurrentVersions();
  service.StartWatcher({});
  EXPECT_EQ(json::Write(Must(service.Status()).current_versions),
            R"({"os_image":"1.0","appliance_core":"1.5"})");
  service.StartPolling({});
  EXPECT_EQ(store.ApplianceCoreHash(), "staged");
  EXPECT_TRUE(log.Has("Skipping OS update version polling (LAUNCHER_SKIP_OS_UPDATE=true)"));
}

}  // namespace
}  // namespace tovak::applianceupgrade
