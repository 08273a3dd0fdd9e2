#include "backend/pkg/supervisor/events/events.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/testing/testing.h"

namespace tovak::supervisor {
namespace {

struct EventsTest : ::testing::Test {
  test::LogCapture log;
  test::TempDir dir;
  FakeClock clock;
  std::unique_ptr<db::Database> db = test::Must(db::Database::New(dir / "db"));
  Events events{*db, clock};
};

TEST_F(EventsTest, ASubscriberThatNeverReadsHoldsUpNobody) {
  auto idle = events.SubscribeStateChanges();
  auto keen = events.SubscribeStateChanges();
  for (int i = 1; i <= 150; i++) {
    events.BroadcastStateChange({.component_name = "qg", .pid = i});
    EXPECT_EQ(keen->TryReceive()->pid, i);
  }
  EXPECT_EQ(idle->size(), 100u);
  EXPECT_EQ(idle->TryReceive()->pid, 1);
  EXPECT_TRUE(log.Has("SSE channel full, dropping event for qg"));

  idle.reset();
  EXPECT_TRUE(log.Has("SSE subscriber removed (total: 1)"));
}

TEST_F(EventsTest, HistoryIsStoredAndIsBroadcastEvenWhenItCannotBe) {
  auto history = events.SubscribeEvents();
  events.EmitSemanticEventWithCode(EventSeverity::kError, "qg", "code", "broke", "badly");
  EXPECT_EQ(
      json::Write(*history->TryReceive()),
      R"({"id":"1767225600000000000-qg","timestamp":"2026-01-01T00:00:00Z","severity":"error",)"
      R"("component":"qg","message":"broke","details":"badly","code":"code"})");
  auto stored = test::Must(db->GetEvents("error", "qg", 0));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].code, "code");

  ASSERT_OK(db->Close());
  events.EmitSemanticEvent(EventSeverity::kInfo, "qg", "later");
  EXPECT_EQ(history->TryReceive()->message, "later");
  EXPECT_TRUE(log.Has("Failed to persist event"));
}

TEST_F(EventsTest, KeepsTheLatestProgressAndShortfallOfEachComponent) {
  events.UpdateDownloadProgress({"qg", "2", 42, 100, 42, 7.5, "downloading", ""});
  auto feed = events.SubscribeDownloadProgress();
  events.ClearDownloadProgress("qg");
  EXPECT_THAT(*feed->TryReceive(), ::testing::FieldsAre("qg", "2", 42, 100, 42, 0, "complete", ""));
  EXPECT_TRUE(events.GetAllDownloadProgress().empty());

  events.EmitDiskShortfall("qg", {"/old", 1, 0});
  events.EmitDiskShortfall("qg", {"/x", 1'572'864, 1'048'575});
  events.EmitDiskShortfall("brenlo", {"/y", 1, 0});
  ASSERT_EQ(events.DiskShortfalls().size(), 2u);
  EXPECT_THAT(events.DiskShortfalls()[1],
              ::testing::FieldsAre("qg", "/x", 1, 0,
                                   "insufficient disk space for /x: need 1 MB, have 0 MB"));
}

}  // namespace
}  // namespace tovak::supervisor
