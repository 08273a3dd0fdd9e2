/*
 * Drives one key through four failures and a success on a fake clock, so no real time passes.
 */
#include "backend/pkg/downloadbackoff/backoff.h"

#include "base/testing/testing.h"

namespace tovak::downloadbackoff {
namespace {

using ::testing::FieldsAre;

TEST(Backoff, SpacesAttemptsFromTheThirdFailureUntilASuccess) {
  FakeClock clock;
  Backoff backoff(clock);
  for (int failures = 1; failures <= 4; failures++) {
    ASSERT_TRUE(backoff.Allow("a"));
    EXPECT_THAT(backoff.RecordFailure("a"), FieldsAre(failures, failures == 3));
    if (failures < 3) continue;
    // With the default hour the wait is 51 to 69 minutes: this step stops a second short of the
    // least, and the next one reaches the most.
    clock.Advance(51min - 1s);
    EXPECT_FALSE(backoff.Allow("a"));
    EXPECT_TRUE(backoff.Allow("b"));
    clock.Advance(18min + 1s);
  }
  EXPECT_THAT(backoff.RecordSuccess("a"), FieldsAre(4, true));
  EXPECT_THAT(backoff.RecordSuccess("a"), FieldsAre(0, false));

  backoff.RecordFailure("a");
  EXPECT_THAT(backoff.RecordSuccess("a"), FieldsAre(1, false));
}

}  // namespace
}  // namespace tovak::downloadbackoff
