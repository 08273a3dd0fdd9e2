/*
 * Picks processes out of a proc tree by the program they run, their parent or their group, and
 * ends them with SIGTERM and then SIGKILL. The finders hand scan() a predicate and read under the
 * root they are given, whereas the liveness checks read kRoot, since kill() and getpgid() speak
 * only of the real system. Nothing is kept between calls, so each poll looks afresh.
 */
#include "backend/cmd/corrin/procs.h"

#include <unistd.h>

#include <csignal>
#include <functional>

#include "base/os/file.h"
#include "base/sync/context.h"
#include "base/text/text.h"

namespace tovak::corrin::procs {
namespace {

constexpr Duration kPollInterval = 100ms;

Result<std::vector<pid_t>> scan(const std::string& root, const std::function<bool(pid_t)>& wanted) {
  std::vector<pid_t> found;
  for (const std::string& name : TRY(os::ListDir(root), "read {}", root)) {
    // A name such as "self", or a number that does not convert, becomes 0, which the next line
    // passes over.
    const pid_t pid = text::IsDigits(name) ? text::ToInt<pid_t>(name).value_or(0) : 0;
    if (pid > 0 && pid != getpid() && wanted(pid)) found.push_back(pid);
  }
  return found;
}

// Empty for a kernel thread or a process that has just ended.
std::string programOf(const std::string& root, pid_t pid) {
  const std::string target = os::ReadLink(fmt::format("{}/{}/exe", root, pid)).value_or("");
  return std::string(text::TrimSuffix(target, " (deleted)"));
}

std::optional<Stat> statOf(const std::string& root, pid_t pid) {
  return ParseStat(os::ReadFile(fmt::format("{}/{}/stat", root, pid)).value_or(""));
}

// Signal 0 reaches a zombie too. The state shown is the first thread's, which others may outlive.
bool alive(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  // kill() has just found the process, so a stat that cannot be read or parsed counts as alive.
  if (auto stat = statOf(kRoot, pid); !stat || !stat->zombie) return true;
  auto threads = os::ListDir(fmt::format("{}/{}/task", kRoot, pid));
  return threads && threads->size() > 1;
}

// `target` is what kill() takes.
void escalate(pid_t target, Duration grace, Clock& clock) {
  kill(target, SIGTERM);
  for (const Instant start = clock.Monotonic(); clock.Since(start) < grace;) {
    // A positive target is one process, a negative one the group of that number.
    if (!(target > 0 ? alive(target) : GroupAlive(-target))) return;
    Context().Sleep(kPollInterval, clock);
  }
  kill(target, SIGKILL);
}

}  // namespace

std::optional<Stat> ParseStat(std::string_view content) {
  // The command's name may itself hold blanks and parentheses.
  auto halves = text::CutLast(content, ")");
  if (!halves) return std::nullopt;
  // For "7 (a) b) S 1 7" this splits " S 1 7": the state, the parent, then the group.
  auto fields = text::Fields(halves->second);
  if (fields.size() < 3) return std::nullopt;
  auto parent = text::ToInt<pid_t>(fields[1]);
  auto group = text::ToInt<pid_t>(fields[2]);
  if (!parent || !group) return std::nullopt;
  return Stat{.zombie = fields[0] == "Z", .parent = *parent, .group = *group};
}

Result<std::vector<pid_t>> FindByExePrefix(const std::string& root, const std::string& prefix) {
  const std::string wanted = os::Clean(prefix);
  return scan(root, [&](pid_t pid) { return programOf(root, pid).starts_with(wanted); });
}

Result<std::vector<pid_t>> FindProcessPIDsByExe(const std::string& root, const std::string& path) {
  const std::string wanted = os::Clean(path);
  return scan(root, [&](pid_t pid) { return os::Clean(programOf(root, pid)) == wanted; });
}

Result<std::vector<pid_t>> ChildGroups(const std::string& root, pid_t parent) {
  return scan(root, [&](pid_t pid) {
    auto stat = statOf(root, pid);
    // A process leads its group when the group's number is its own pid.
    return stat && stat->parent == parent && stat->group == pid && pid != getpgrp();
  });
}

bool GroupAlive(pid_t group) {
  if (group < 2 || kill(-group, 0) != 0) return false;
  // kill() also succeeds for a group of nothing but zombies, so the members are looked at one by
  // one. If they cannot be listed, the group counts as alive.
  auto members = scan(kRoot, [&](pid_t pid) { return getpgid(pid) == group && alive(pid); });
  return !members || !members->empty();
}

void Terminate(pid_t pid, Duration grace, Clock& clock) {
  // Zero and negative numbers would make kill() address groups.
  if (pid > 0) escalate(pid, grace, clock);
}

void TerminateGroup(pid_t group, Duration grace, Clock& clock) {
  // To kill(), -1 means every process and 0 our own group.
  if (group > 1) escalate(-group, grace, clock);
}

}  // namespace tovak::corrin::procs
