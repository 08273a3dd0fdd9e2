#include "backend/cmd/korvend/daemon/followers.h"

#include "backend/pkg/launcherlog/testing/capture.h"
#include "base/testing/testing.h"

namespace tovak::daemon {
namespace {

using supervisor::EventSeverity;
using supervisor::Supervisor;
using test::Must;

struct FollowersTest : ::testing::Test {
  std::unique_ptr<Supervisor> Make(const std::string& main) {
    auto made = std::make_unique<Supervisor>(
        supervisor::Layout{.data_dir = dir / "data", .software_dir = dir / "software"}, "", *db);
    made->SetMainComponent(main, "");
    return made;
  }
  static void Say(Supervisor& supervisor, std::string message) {
    supervisor.events().EmitSemanticEvent(EventSeverity::kInfo, "ovix", std::move(message));
  }
  static std::string Heard(const Feeds& feeds) {
    auto event = feeds.history->TryReceive();
    return event ? event->message : "";
  }

  test::LogCapture log;
  test::TempDir dir;
  std::unique_ptr<db::Database> db = Must(db::Database::New(dir / "launcher.db"));
  Followers followers;
};

TEST_F(FollowersTest, AStreamHearsEachSupervisorInTurnFromWhereItsComponentsStood) {
  auto first = Make("ovix");
  auto second = Make("qg");
  Followers::Follower waiting(followers, {.components = true, .history = true});
  EXPECT_FALSE(waiting.Handed().Fired());
  EXPECT_FALSE(waiting.Take());

  followers.Admit(*first);
  Followers::Follower later(followers, {.history = true});
  Say(*first, "one");
  followers.Retire();
  Followers::Follower meanwhile(followers, {.history = true});
  Say(*first, "two");
  followers.Admit(*second);
  Say(*second, "three");

  // What the first supervisor said comes before the second's status, and nothing is said twice.
  ASSERT_TRUE(waiting.Handed().Take());
  auto from_first = waiting.Take();
  auto from_second = waiting.Take();
  ASSERT_TRUE(from_first && from_second);
  EXPECT_FALSE(waiting.Take());
  EXPECT_EQ(from_first->status->components.front().name, "ovix");
  EXPECT_EQ(from_second->status->components.front().name, "qg");
  EXPECT_EQ(Heard(*from_first), "one");
  EXPECT_EQ(Heard(*from_first), "two");
  EXPECT_EQ(Heard(*from_first), "");
  EXPECT_EQ(Heard(*from_second), "three");
  EXPECT_EQ(Heard(*from_second), "");

  // A stream of one topic has that queue only; one that came while there was none waits.
  auto joined = later.Take();
  ASSERT_TRUE(joined);
  EXPECT_FALSE(joined->status || joined->states || joined->maintenance);
  EXPECT_EQ(Heard(*joined), "one");
  auto after = meanwhile.Take();
  ASSERT_TRUE(after);
  EXPECT_EQ(Heard(*after), "three");
}

TEST_F(FollowersTest, AStreamThatLeavesIsHandedNothingMore) {
  auto supervisor = Make("ovix");
  std::optional<Followers::Follower> gone(std::in_place, followers, Topics{.history = true});
  Signal handed = gone->Handed();
  gone.reset();
  followers.Admit(*supervisor);
  EXPECT_FALSE(handed.Fired());
}

}  // namespace
}  // namespace tovak::daemon
