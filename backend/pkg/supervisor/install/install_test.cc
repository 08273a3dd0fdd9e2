#include <sys/stat.h>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "backend/pkg/supervisor/install/installer.h"
#include "backend/pkg/supervisor/install/tree.h"
#include "backend/pkg/supervisor/testing/package_service.h"
#include "base/os/file.h"
#include "base/testing/testing.h"

namespace tovak::supervisor {
namespace {

using test::ErrorOf;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string packageOf(const std::string& content) {
  return test::Package({{.name = "file", .content = content}});
}

struct InstallTest : ::testing::Test {
  Result<void> Install(const std::string& version = "1") {
    return installer.InstallSubComponent({}, "a", version);
  }
  std::vector<std::string> List(std::string_view dir) { return Must(os::ListDir(home / dir)); }

  test::LogCapture log;
  test::TempDir home;
  test::PackageService cloud;
  std::unique_ptr<db::Database> db = Must(db::Database::New(home / "db"));
  Events events{*db, SystemClock()};
  Installer installer{
      {home / "data", home / "software"},
      cloud.url(),
      *db,
      events,
      {.http_client = [](Duration) { return http::Client(); },
       .main_component = [] { return "qg"; },
       .set_activity = [](const std::string&, std::string) {},
       .known_components = [] { return std::vector<std::string>{"qg", "qg-extra"}; }}};
};

TEST_F(InstallTest, InstallsAndGoesOnFromWhateverAnEarlierAttemptLeft) {
  std::string sha256 = cloud.Publish("a", "1", packageOf("one")).sha256;
  auto progress = events.SubscribeDownloadProgress();
  EXPECT_FALSE(installer.GetInstallPath("a"));
  ASSERT_OK(Install());
  EXPECT_EQ(Must(os::ReadLink(home / "software/a")), "a-1-" + sha256.substr(0, 16));
  EXPECT_EQ(home.Read("software/a/file"), "one");
  EXPECT_EQ(installer.GetInstalledHash("a"), sha256);
  EXPECT_TRUE(installer.IsSubComponentInstalled("a"));
  std::string last;
  while (auto update = progress->TryReceive()) last = update->status;
  EXPECT_EQ(last, "complete");

  home.Write("software/a/file", "edited");
  ASSERT_OK(Install());
  EXPECT_EQ(home.Read("software/a/file"), "edited");
  ASSERT_OK(os::Remove(home / "software/a/.installation_hash"));
  ASSERT_OK(Install());
  EXPECT_EQ(home.Read("software/a/file"), "one");
  EXPECT_EQ(cloud.downloads(), 1u);

  ASSERT_OK(os::Remove(home / "software/a"));
  EXPECT_FALSE(installer.IsSubComponentInstalled("a"));
  home.Write("software/a/in-the-way", "");
  EXPECT_THAT(ErrorOf(Install()),
              StartsWith("failed to create symlink: failed to remove old symlink: "));
}

TEST_F(InstallTest, FailuresLeaveNothingThatCountsAsInstalled) {
  EXPECT_EQ(ErrorOf(Install()),
            "failed to get download URL: package service returned 404: no such package");
  cloud.Publish("a", "1", "no archive");
  EXPECT_THAT(ErrorOf(Install("../../x")), HasSubstr(R"(unsafe version "../../x")"));
  EXPECT_FALSE(home.Has("launcher"));

  cloud.OnDownload([](const Context&, const auto&, std::string& content) { content[0]++; });
  EXPECT_THAT(ErrorOf(Install()), StartsWith("checksum mismatch: expected "));
  EXPECT_THAT(List("launcher/cache"), IsEmpty());

  cloud.OnDownload({});
  EXPECT_THAT(ErrorOf(Install()), StartsWith("failed to extract APK: tar extraction failed: "));
  EXPECT_FALSE(home.Has("software/a"));
  EXPECT_THAT(events.GetAllDownloadProgress(), IsEmpty());

  EXPECT_FALSE(installer.Fetch({}, {"a", "1", "abc"}, {.size = int64_t{1} << 60}));
  EXPECT_EQ(events.DiskShortfalls().size(), 1u);
}

TEST_F(InstallTest, AirGappedItTakesTheFirstCachedPackageOfExactlyThatVersion) {
  ASSERT_OK(db->SetStateValue("outbound_connectivity", R"({"mode":"airgapped"})"));
  home.Write("launcher/cache/a-1-r1.apk", packageOf("second"));
  home.Write("launcher/cache/a-1-r0.apk", packageOf("first"));
  EXPECT_EQ(ErrorOf(Install("*")),
            "airgapped install of a v* failed (expected a seed-staged APK in the cache): no cached "
            "APK found for a-* (copy it to " +
                home / "launcher/cache" + ")");
  ASSERT_OK(Install());
  EXPECT_EQ(home.Read("software/a/file"), "first");
  EXPECT_THAT(cloud.seen(), IsEmpty());
}

TEST_F(InstallTest, CleanUpTouchesOnlyTheComponentsOwnSupersededFiles) {
  for (auto dir : {"qg-1-aa", "qg-2-bb", "qg-3-cc", "qg-extra-1-dd"})
    home.Write(os::Join("software", dir, "f"), "");
  for (auto file : {"qg-1-x-aa.apk", "qg-2-x-bb.apk", "qg-4-x-ee.apk.tmp", "qg-5-x-ff.apk",
                    "qg-extra-1-x-dd.apk", "qg-notes"})
    home.Write(os::Join("launcher/cache", file), "");
  ASSERT_OK(os::Symlink("qg-3-cc", home / "software/qg"));
  ASSERT_OK(os::Symlink("qg-3-cc", home / "software/qg-link"));

  installer.gc().PruneSupersededCandidateAPKs("qg", "ff");
  EXPECT_THAT(List("launcher/cache"), ElementsAre("qg-1-x-aa.apk", "qg-2-x-bb.apk", "qg-5-x-ff.apk",
                                                  "qg-extra-1-x-dd.apk", "qg-notes"));
  installer.gc().PruneSupersededVersions("qg", "qg-3-cc", "qg-3-cc");
  EXPECT_TRUE(home.Has("software/qg-1-aa"));
  installer.gc().PruneSupersededVersions("qg", "qg-3-cc", "qg-2-bb");
  EXPECT_THAT(List("software"),
              ElementsAre("qg", "qg-2-bb", "qg-3-cc", "qg-extra-1-dd", "qg-link"));
  EXPECT_THAT(List("launcher/cache"),
              ElementsAre("qg-2-x-bb.apk", "qg-extra-1-x-dd.apk", "qg-notes"));

  EXPECT_THAT(ErrorOf(safeRemove(home / "software/qg", home / "software")),
              StartsWith("refusing to remove symlink"));
  EXPECT_THAT(ErrorOf(safeRemove(home / "software/../db", home / "software")),
              HasSubstr("parent is not"));
}

TEST_F(InstallTest, TheDataCopySkipsWhatIsNoFileAndFailsOnADanglingLink) {
  home.Write("old/deep/key", "secret", 0600);
  home.Write("new/deep/key", "a longer, stale text");
  ASSERT_OK(os::Chmod(home / "old/deep", 0750));
  ASSERT_EQ(mkfifo((home / "old/pipe").c_str(), 0600), 0);
  ASSERT_OK(os::Symlink("deep/key", home / "old/to-file"));
  ASSERT_OK(os::Symlink("deep", home / "old/to-dir"));

  ASSERT_OK(copyTree({}, home / "old", home / "new"));
  EXPECT_THAT(List("new"), ElementsAre("deep", "to-file"));
  EXPECT_EQ(home.Read("new/deep/key"), "secret");
  EXPECT_EQ(Must(os::Lstat(home / "new/to-file")).mode, S_IFREG | 0600u);
  EXPECT_EQ(Must(os::Stat(home / "new/deep")).permissions(), 0750u);
  EXPECT_TRUE(log.Has("[copyFile] Skipping non-regular file: " + home / "old/pipe"));

  ASSERT_OK(os::Symlink("nowhere", home / "old/dangling"));
  EXPECT_FALSE(copyTree({}, home / "old", home / "new"));
}

}  // namespace
}  // namespace tovak::supervisor
