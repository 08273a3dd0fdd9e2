/*
 * Takes one bucket through a list of times, some of them earlier than the one before.
 */
#include "core/pkg/token_bucket/bucket.h"

#include "base/testing/testing.h"

namespace tovak::token_bucket {
namespace {

TEST(BucketTest, RefillsAndAbsorbsStepsBack) {
  // The step to 9950 ms is within the tolerated skew, so 14950 ms is still 50 ms short of a token.
  // The step to 8 s restarts the count there, and 13 s earns one.
  const struct {
    Duration at;
    uint32_t count;
    bool taken;
    uint32_t left;
  } steps[] = {
      {0s, 5, true, 0},   {0s, 1, false, 0},     {7s, 0, true, 0},       {7s, 1, true, 0},
      {10s, 1, true, 0},  {9950ms, 1, false, 0}, {14950ms, 1, false, 0}, {8s, 1, false, 0},
      {13s, 2, false, 1}, {1h, 1, true, 4},
  };
  Time start = Time::Unix(1000);
  Bucket bucket({.max_capacity = 5, .unit_refill_rate = 5s}, start);
  for (const auto& step : steps) {
    EXPECT_THAT(bucket.Take(start + step.at, step.count), testing::FieldsAre(step.taken, step.left))
        << FormatDuration(step.at);
  }
}

}  // namespace
}  // namespace tovak::token_bucket
