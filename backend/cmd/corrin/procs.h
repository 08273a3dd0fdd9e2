// Finding and ending processes that are not our children. `root` is where /proc is mounted.

#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/sync/clock.h"

namespace tovak::corrin::procs {

inline constexpr char kRoot[] = "/proc";

struct Stat {
  bool zombie;
  pid_t parent;
  pid_t group;
};
std::optional<Stat> ParseStat(std::string_view content);

// Other processes by the program they run, even if its file has been replaced since.
Result<std::vector<pid_t>> FindByExePrefix(const std::string& root, const std::string& prefix);
Result<std::vector<pid_t>> FindProcessPIDsByExe(const std::string& root, const std::string& path);

// The process groups that children of `parent` lead, never our own.
Result<std::vector<pid_t>> ChildGroups(const std::string& root, pid_t parent);

// Whether any member still runs. One that has ended counts as gone even if nobody collects it.
bool GroupAlive(pid_t group);

// SIGTERM, and SIGKILL to what still runs after `grace`.
void Terminate(pid_t pid, Duration grace, Clock& clock);
void TerminateGroup(pid_t group, Duration grace, Clock& clock);

}  // namespace tovak::corrin::procs
