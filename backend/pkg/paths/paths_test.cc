#include "backend/pkg/paths/paths.h"

#include "base/testing/testing.h"

namespace tovak::paths {
namespace {

// The root is read once, so this must be the first use of it in the process.
TEST(PathsTest, LaysOutTheDefaultRoot) {
  test::ScopedEnv home("TOVAK_HOME", std::nullopt);
  test::ScopedEnv seeds("LAUNCHER_SEED_DIR", std::nullopt);
  const std::pair<std::string, std::string> cases[] = {
      {LauncherDir(), "/host/tovak/launcher"},
      {DBPath(), "/host/tovak/launcher/launcher.db"},
      {ConfigPath(), "/host/tovak/launcher/config/launcher.yaml"},
      {CacheDir(), "/host/tovak/launcher/cache"},
      {CertDir(), "/host/tovak/launcher/certs"},
      {SoftwareDir(), "/host/tovak/software"},
      {DataDir(), "/host/tovak/data"},
      {LogDir(), "/host/tovak/logs"},
      {LogDBDir(), "/host/tovak/logs/logdb"},
      {SeedDir(), "/host/tovak/seeds"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(path, expected);
}

TEST(PathsTest, TheSeedDirectoryIsAskedForAtEachCall) {
  test::ScopedEnv home("TOVAK_HOME", "/elsewhere");
  {
    test::ScopedEnv seeds("LAUNCHER_SEED_DIR", "/media/seeds");
    EXPECT_EQ(SeedDir(), "/media/seeds");
  }
  test::ScopedEnv seeds("LAUNCHER_SEED_DIR", "");
  EXPECT_EQ(SeedDir(), Root() + "/seeds");
  EXPECT_EQ(Root(), "/host/tovak");
}

}  // namespace
}  // namespace tovak::paths
