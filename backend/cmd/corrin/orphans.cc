/*
 * Finds leftover vozida and korvend processes by the path of their executable and ends them one at
 * a time. For korvend, the process groups of its children are listed first and ended after it. A
 * failed scan is logged and the rest goes on.
 */
#include "backend/cmd/corrin/orphans.h"

#include "backend/cmd/corrin/log.h"
#include "backend/cmd/corrin/paths.h"
#include "backend/cmd/corrin/procs.h"
#include "base/sync/task_group.h"

namespace tovak::corrin {
namespace {

// Longer than the time korvend itself gives its components.
constexpr Duration kProcessGrace = 70s;
constexpr Duration kGroupGrace = 60s;

std::vector<pid_t> korvendChildGroups(pid_t korvend) {
  auto groups = procs::ChildGroups(procs::kRoot, korvend);
  if (!groups) Log("Child scan for orphaned korvend {} failed: {}", korvend, groups.error());
  return groups.value_or(std::vector<pid_t>());
}

void reapChildGroups(pid_t parent, const std::vector<pid_t>& groups, Clock& clock) {
  // The groups are ended side by side, so three stubborn ones share one grace of 60s instead of
  // taking 180s.
  TaskGroup tasks;
  for (pid_t group : groups) {
    if (!procs::GroupAlive(group)) continue;
    Log("Killing orphaned process group {} (left by korvend {})", group, parent);
    auto reap = [group, &clock](const Context&) {
      procs::TerminateGroup(group, kGroupGrace, clock);
    };
    // If no task can be started, the group is ended here, in turn.
    if (!tasks.Go(reap)) reap({});
  }
  tasks.Wait();
}

void reapProgram(const std::string& prefix, bool with_children, Clock& clock) {
  // The prefix ending in "korvend" also matches builds such as "korvend-0123456789abcdef", which
  // the link points to.
  auto pids = procs::FindByExePrefix(procs::kRoot, prefix);
  if (!pids) return Log("Orphan scan for {} failed: {}", prefix, pids.error());
  for (pid_t pid : *pids) {
    // Once the parent is gone, nothing tells whose children they were.
    const auto groups = with_children ? korvendChildGroups(pid) : std::vector<pid_t>();
    Log("Killing orphaned process {} ({}*)", pid, prefix);
    procs::Terminate(pid, kProcessGrace, clock);
    reapChildGroups(pid, groups, clock);
  }
}

}  // namespace

void ReapOrphans(Clock& clock) {
  reapProgram(paths::VozidaBinary(), /*with_children=*/false, clock);
  reapProgram(paths::KorvendSymlink(), /*with_children=*/true, clock);
}

}  // namespace tovak::corrin
