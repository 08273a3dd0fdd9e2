#include "backend/pkg/metrics/store.h"

#include <sys/stat.h>

#include <cmath>

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/os/file.h"
#include "base/testing/testing.h"

namespace tovak::metrics {
namespace {

using test::Must;

class StoreTest : public testing::Test {
 protected:
  // From the start of the test's time.
  QueryResult query(Duration span) {
    return Must(store_->Query(kCPUUsage, kNoLabels, {start_, start_ + span}));
  }
  RawSample sample(int64_t second, double value) {
    return {start_.unix_seconds() + second, kCPUUsage, kNoLabels, value};
  }

  test::LogCapture log_;
  FakeClock clock_;
  const Time start_ = clock_.Now();
  std::unique_ptr<Store> store_ = Must(NewStore(":memory:", clock_));
};

TEST_F(StoreTest, KeepsTheLastSampleOfASlotAndNothingOfAFailedBatch) {
  EXPECT_EQ(store_->GetEarliestTimestamp(), 0);
  ASSERT_OK(store_->WriteRawBatch({{sample(17, 1), sample(13, 2)}}));
  EXPECT_FALSE(store_->WriteRawBatch({{sample(20, 3), sample(30, NAN)}}));
  const RawSample latest = Must(store_->GetLatest(kCPUUsage, kNoLabels)).value();
  EXPECT_EQ(latest.timestamp, start_.unix_seconds() + 10);
  EXPECT_EQ(latest.value, 2);
}

TEST(StoreFileTest, OnlyTheOwnerCanReadTheFiles) {
  const mode_t before = umask(022);
  Defer restore([&] { umask(before); });
  test::TempDir dir;
  const std::string path = dir / "metrics.db";
  FakeClock clock;
  const auto store = Must(NewStore(path, clock));
  ASSERT_OK(store->WriteRaw({clock.Now().unix_seconds(), kCPUUsage, kNoLabels, 1}));
  for (const std::string& file : {path, path + "-wal", path + "-shm"})
    EXPECT_EQ(Must(os::Stat(file)).permissions(), 0600u) << file;
}

TEST_F(StoreTest, ChoosesTheTierByTheSpan) {
  const std::pair<Duration, Resolution> cases[] = {{-1s, "10s"}, {1h, "10s"},   {1h + 1ns, "1m"},
                                                   {24h, "1m"},  {168h, "10m"}, {168h + 1s, "1h"},
                                                   {9000h, "1h"}};
  for (auto [span, tier] : cases) EXPECT_EQ(query(span).resolution, tier);
}

TEST_F(StoreTest, EveryTierCountsEverySampleAndOutlivesTheRawOnes) {
  for (int second = 0; second < 3 * 3600 + 60; second += 10) {
    ASSERT_OK(store_->WriteRaw(sample(second, second % 60 == 0 ? 7 : 1)));
    if (second % 60 == 0) store_->Downsample();
    clock_.Advance(10s);
  }
  store_->Cleanup();
  EXPECT_THAT(query(1h).samples, testing::IsEmpty());
  for (auto [span, count] : {std::pair{2h, 6}, {48h, 60}, {200h, 360}}) {
    const QuerySample bucket = query(span).samples.at(1);
    EXPECT_EQ(std::tie(bucket.count, bucket.min, bucket.max, bucket.avg),
              std::tuple(count, 1, 7, 2));
  }
  EXPECT_EQ(store_->GetEarliestTimestamp(), start_.unix_seconds());
}

TEST_F(StoreTest, TheSchedulerDownsamplesBeforeItCleans) {
  ASSERT_OK(store_->WriteRaw(sample(0, 5)));
  clock_.Advance(2h);
  Scheduler scheduler(*store_, 60s, 10min, clock_);
  scheduler.Start();
  scheduler.Stop();
  EXPECT_EQ(query(1h).samples.size(), 0);
  EXPECT_EQ(query(2h).samples.size(), 1);
}

}  // namespace
}  // namespace tovak::metrics
