/*
 * Follows one lease from a refused step to its expiry, with a stub for the machine and a clock
 * moved by hand.
 */
#include "vozida/internal/services/clock/clock.h"

#include "base/testing/testing.h"
#include "vozida/internal/executor/stub.h"

namespace tovak::vozida::clock {
namespace {

struct Machine : executor::StubExecutor {
  using StubExecutor::StubExecutor;
  Result<void> RestartService(const Context&, const std::string&) override {
    chrony = true;
    return {};
  }
  Result<void> StopService(const Context&, const std::string&) override {
    chrony = false;
    return {};
  }
  // Fails on purpose: Set must succeed without a hardware clock.
  Result<void> SyncRTC(const Context&) override { return Fail("no hardware clock"); }
  bool chrony = true;
};

TEST(ClockTest, ChronyComesBackAWeekAfterTheLastWrite) {
  test::TempDir root;
  Machine machine(root.path());
  FakeClock clock;
  Service service(machine, "/lease", clock);

  // One second before 2020 in UTC, so it is refused and leaves no lease.
  EXPECT_FALSE(service.Set({}, Time::Unix(1'577'836'799)));
  EXPECT_FALSE(service.LeaseActive());
  ASSERT_OK(service.Set({}, clock.Now()));
  // One second short of the week, chronyd stays down even with synchronization on.
  clock.Advance(7 * 24h - 1s);
  service.ReconcileBoot({}, true);
  EXPECT_FALSE(machine.chrony);

  clock.Advance(1s);
  // The lease has now run out, yet chronyd returns only when synchronization is on.
  service.ReconcileBoot({}, false);
  EXPECT_FALSE(machine.chrony);
  service.ReconcileBoot({}, true);
  EXPECT_TRUE(machine.chrony);

  root.Write("lease", "soon");
  EXPECT_FALSE(service.LastWrite());
}

}  // namespace
}  // namespace tovak::vozida::clock
