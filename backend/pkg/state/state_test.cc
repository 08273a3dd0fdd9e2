#include "backend/pkg/state/state.h"

#include "base/testing/testing.h"

namespace tovak::state {
namespace {

TEST(StateTest, AllowsExactlyTheseTransitions) {
  using enum State;
  const State all[] = {kUnscoped, kScoped, kConnected, kReady, kRunning};
  std::string allowed;
  for (State from : all) {
    for (State to : all) {
      if (CanTransitionTo(from, to)) allowed += fmt::format("{}>{} ", from, to);
    }
  }
  EXPECT_EQ(allowed,
            "Unscoped>Scoped Scoped>Connected Connected>Ready Ready>Running Running>Ready ");
}

}  // namespace
}  // namespace tovak::state
