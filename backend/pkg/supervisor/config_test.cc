#include "backend/pkg/supervisor/config.h"

#include "base/testing/testing.h"

namespace tovak::supervisor {
namespace {

using test::Must;
using ::testing::StartsWith;

TEST(SubComponentConfig, BindingsSeeTheEnvironmentFileAsItStands) {
  test::TempDir dir;
  Environment env = Must(readDotenvFile(dir.Write("env", "#Z=0\n\nA=1\nB==2\n  C=3 \r\nD\nA=4")));
  EXPECT_EQ(env, (Environment{{"A", "4"}, {"B", "=2"}, {"C", "3"}}));
  EXPECT_EQ(Must(evaluateApplicabilityBinding("A == '4'", env)), true);
  EXPECT_THAT(test::ErrorOf(evaluateApplicabilityBinding("Z", env)),
              StartsWith(R"(compile "Z": )"));
}

TEST(SubComponentConfig, AMissingWorkingDirFallsBackToTheInstallPath) {
  EXPECT_EQ(resolveSubComponentWorkingDir("a", "/", "/install"), "/");
  EXPECT_EQ(resolveSubComponentWorkingDir("a", "", "/install"), "/install");
  EXPECT_EQ(resolveSubComponentWorkingDir("a", "/no/such", "/install"), "/install");
  EXPECT_EQ(resolveSubComponentWorkingDir("a", "/no/such", ""), "/no/such");
}

}  // namespace
}  // namespace tovak::supervisor
