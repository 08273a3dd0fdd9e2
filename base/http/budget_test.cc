#include "base/http/budget.h"

#include <atomic>

#include "base/sync/task_group.h"
#include "base/testing/testing.h"

namespace tovak::http {
namespace {

TEST(Budget, ServesThoseInLineFirstComeFirstServed) {
  Budget budget(10, 5s);
  std::optional<Budget::Lease> holder(&budget);
  ASSERT_TRUE(holder->Grow(8));
  EXPECT_FALSE(Budget::Lease(&budget).Grow(11)) << "more than there is at all";
  EXPECT_FALSE(Budget::Lease(&budget).Grow(5, /*wait=*/false));

  std::atomic<bool> large = false, small = false;
  TaskGroup waiting;
  waiting.Go([&](const Context&) {
    Budget::Lease lease(&budget);
    large = lease.Grow(5);
  });
  ASSERT_TRUE(test::Eventually([&] { return !Budget::Lease(&budget).Grow(1, false); }))
      << "the large one is in line";
  waiting.Go([&](const Context&) {
    Budget::Lease lease(&budget);
    small = lease.Grow(1);
  });
  Context().Sleep(100ms);
  EXPECT_FALSE(small) << "the small one passed the large one, which came first";
  holder.reset();
  waiting.Wait();
  // Once there is room for both, they are served together, in either order.
  EXPECT_TRUE(large);
  EXPECT_TRUE(small);
  EXPECT_TRUE(Budget::Lease(&budget).Grow(10, false)) << "all was given back";
}

TEST(Budget, GivesUpAfterItsPatience) {
  Budget budget(10, 50ms);
  Budget::Lease holder(&budget);
  ASSERT_TRUE(holder.Grow(10));
  Budget::Lease late(&budget);
  EXPECT_FALSE(late.Grow(1));
  EXPECT_EQ(late.held(), 0u);
  EXPECT_TRUE(Budget::Lease(nullptr).Grow(1 << 30)) << "no budget, no bound";
  EXPECT_TRUE(Budget::Lease(&budget).Grow(0));
}

}  // namespace
}  // namespace tovak::http
