#include "base/os/spawn.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <set>

#include "base/os/env.h"

namespace tovak::os::internal {
namespace {

// All the child needs, laid out before the fork.
struct Plan {
  const Command& command;
  const char* program;
  std::vector<char*> argv, envp;
  std::array<int, 3> streams;
};

// What a child that could not become the program tells its parent.
struct Report {
  int code;
  bool in_chdir;
};

// The functions up to runChild run between fork and exec, where other threads' locks are held for
// good: they may make system calls, but must not allocate. False leaves the reason in errno.

// The C library refuses to touch the real-time signals it reserves for itself, yet a parent may
// have left them ignored or blocked, so this talks to the kernel directly. An all-zero record is
// SIG_DFL with no flags and an empty mask on every architecture.
void resetSignals() {
  constexpr size_t kKernelSigsetSize = sizeof(uint64_t);
  struct {
    uintptr_t words[8];
  } defaults{};
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, signal, &defaults, nullptr, kKernelSigsetSize);
  }
  uint64_t none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSigsetSize);
}

// Copies a descriptor to where setting up the standard streams cannot overwrite it.
int moveClear(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1); }

bool connectStreams(std::array<int, 3> streams) {
  for (int& fd : streams) fd = moveClear(fd);
  for (int target = 0; target <= STDERR_FILENO; ++target) {
    if (dup2(streams[target], target) < 0) return false;
  }
  // Covers what libraries opened carelessly, and what we inherited ourselves.
  syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  return true;
}

bool detach(const Command& command) {
  if (command.own_terminal) return setsid() >= 0 && ioctl(STDIN_FILENO, TIOCSCTTY, 0) == 0;
  return !command.own_group || setpgid(0, 0) == 0;
}

// A capability can be ambient only while it is both permitted and inheritable.
bool keepOnly(const std::vector<int>& capabilities) {
  __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  for (int capability : capabilities) {
    auto& set = sets[CAP_TO_INDEX(capability)];
    set.effective = set.inheritable = set.permitted |= CAP_TO_MASK(capability);
  }
  return syscall(SYS_capset, &header, sets) == 0 &&
         std::ranges::all_of(capabilities, [](unsigned long capability) {
           return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0UL, 0UL) == 0;
         });
}

bool become(const Credential& user) {
  return prctl(PR_SET_KEEPCAPS, 1UL) == 0 && syscall(SYS_setgroups, 0, nullptr) == 0 &&
         syscall(SYS_setgid, user.gid) == 0 && syscall(SYS_setuid, user.uid) == 0 &&
         keepOnly(user.ambient_capabilities);
}

// A program that was just written counts as busy for as long as another thread's child, forked
// while it was open, has not reached its own exec.
void execute(const Plan& plan) {
  constexpr timespec kPause{.tv_nsec = 10'000'000};
  for (int attempts_left = 50;; nanosleep(&kPause, nullptr)) {
    execve(plan.program, plan.argv.data(), plan.envp.data());
    if (errno != ETXTBSY || --attempts_left == 0) return;
  }
}

[[noreturn]] void runChild(const Plan& plan, int report_fd) {
  const Command& command = plan.command;
  if (report_fd <= STDERR_FILENO) report_fd = moveClear(report_fd);
  Report report{};
  if (connectStreams(plan.streams) && detach(command) &&
      (!command.credential || become(*command.credential))) {
    report.in_chdir = !command.dir.empty() && chdir(command.dir.c_str()) != 0;
    if (!report.in_chdir) {
      resetSignals();
      execute(plan);
    }
  }
  report.code = errno;
  (void)!write(report_fd, &report, sizeof report);
  _exit(127);
}

// Signals stay blocked across the fork, so that none of our handlers runs in the child.
Result<pid_t> forkChild(const Plan& plan, int report_fd) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  Defer unblock([&] { pthread_sigmask(SIG_SETMASK, &before, nullptr); });
  pid_t pid = fork();
  if (pid == 0) runChild(plan, report_fd);
  if (pid < 0) return Fail(Error::FromErrno());
  return pid;
}

std::vector<std::string> environmentOf(const Command& command) {
  std::vector<std::string> entries = command.inherit_env ? Environ() : std::vector<std::string>();
  entries.insert(entries.end(), command.env.begin(), command.env.end());

  std::vector<std::string> unique;
  std::set<std::string> names;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    size_t equals = entry->find('=');
    bool overridden = equals != std::string::npos && !names.insert(entry->substr(0, equals)).second;
    if (!overridden) unique.push_back(std::move(*entry));
  }
  std::ranges::reverse(unique);
  return unique;
}

Result<std::vector<char*>> pointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& string : strings) {
    if (string.contains('\0')) return Fail(Error::FromErrno(EINVAL));
    pointers.push_back(const_cast<char*>(string.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Result<pid_t> Spawn(const Command& command, const std::array<int, 3>& streams) {
  if (command.argv.empty()) return Fail("exec: no command");
  const std::string& name = command.argv.front();
  const std::string program = name.contains('/') ? name : TRY(LookPath(name));
  const std::vector<std::string> environment = environmentOf(command);
  auto argv = TRY(pointersTo(command.argv), "fork/exec {}", program);
  auto envp = TRY(pointersTo(environment), "fork/exec {}", program);
  const Plan plan{command, program.c_str(), std::move(argv), std::move(envp), streams};

  // A successful exec closes the pipe with nothing written.
  Pipe reports = TRY(MakePipe());
  pid_t pid = TRY(forkChild(plan, reports.write.get()), "fork/exec {}", program);
  reports.write.Reset();
  Report report{};
  if (Retry([&] { return read(reports.read.get(), &report, sizeof report); }) <= 0) return pid;

  Retry([&] { return waitpid(pid, nullptr, 0); });
  if (report.in_chdir) return Fail(Error::FromErrno(report.code), "chdir {}", command.dir);
  return Fail(Error::FromErrno(report.code), "fork/exec {}", program);
}

}  // namespace tovak::os::internal
