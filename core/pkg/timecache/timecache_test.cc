/*
 * Steps a fake clock by hand and checks that the cached texts follow.
 */
#include "core/pkg/timecache/timecache.h"

#include "base/testing/testing.h"

namespace tovak::timecache {
namespace {

TEST(TimeCacheTest, FollowsTheClock) {
  FakeClock clock;
  Cache cache(clock);
  EXPECT_EQ(cache.Get().http_date, "Thu, 01 Jan 2026 00:00:00 GMT");
  // The cache's task must have set its timer before the clock moves, or the step could pass it by.
  ASSERT_TRUE(clock.AwaitTimer(1s));
  clock.Advance(1s);
  EXPECT_TRUE(test::Eventually([&] { return cache.Get().rfc3339 == "2026-01-01T00:00:01Z"; }));
}

}  // namespace
}  // namespace tovak::timecache
