#include "backend/pkg/supervisor/process/process_manager.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/process/launch.h"
#include "base/os/file.h"
#include "base/os/process.h"
#include "base/sync/guarded.h"
#include "base/sync/timer.h"
#include "base/text/text.h"

namespace tovak::supervisor {
namespace {

constexpr Duration kStopGrace = 60s;
constexpr Duration kStartupCheckInterval = 500ms;
constexpr Duration kStragglerCheckInterval = 100ms;

constexpr ErrorKind kErrExitedEarly{"process exited before startup pattern detected"};
constexpr ErrorKind kErrExitTimeout{"timeout waiting for process to exit"};

// The end of what a process wrote, in bounded memory.
class OutputTail {
 public:
  void Write(std::string_view chunk) {
    total_ += chunk.size();
    text_.append(chunk);
    if (text_.size() > kLimit) text_.erase(0, text_.size() - kKept);
  }
  bool Contains(std::string_view pattern) const { return text_.contains(pattern); }
  uint64_t total() const { return total_; }

 private:
  static constexpr size_t kLimit = 1 << 20;
  static constexpr size_t kKept = 256 << 10;

  std::string text_;
  uint64_t total_ = 0;
};

// Waits for the child to end, but does not collect it.
Result<os::ExitStatus> peekExit(pid_t pid) {
  siginfo_t info{};
  if (os::Retry([&] { return waitid(P_PID, pid, &info, WEXITED | WNOWAIT); }) != 0) {
    return FailErrno("wait");
  }
  if (info.si_code == CLD_EXITED) return os::ExitStatus{.code = info.si_status};
  return os::ExitStatus{.code = -1, .signal = info.si_status};
}

// kill(-group, 0) cannot tell, because it counts the leader that we have yet to collect.
bool hasLiveMembers(pid_t group) {
  for (const std::string& name : os::ListDir("/proc").value_or(std::vector<std::string>{})) {
    auto pid = text::ToInt<pid_t>(name);
    if (!pid || getpgid(*pid) != group) continue;
    std::string stat = os::ReadFile(os::Join("/proc", name, "stat")).value_or("");
    auto halves = text::CutLast(stat, ") ");
    if (halves && !halves->second.starts_with('Z')) return true;
  }
  return false;
}

}  // namespace

// One start. Its leader stays uncollected until nothing more will be sent to the group, since until
// then the group's number cannot pass to a stranger.
struct ProcessManager::Child : std::enable_shared_from_this<Child> {
  Child(os::Process process, StartId start, Clock& clock)
      : process(std::move(process)),
        start(start),
        started_at(clock.Now()),
        started(clock.Monotonic()) {}

  void SignalGroup(int signal) {
    std::lock_guard lock(collect_mutex);
    if (!collected.Fired()) process.SignalGroup(signal);
  }
  void Collect() {
    std::lock_guard lock(collect_mutex);
    (void)process.Wait();
    collected.Fire();
  }

  os::Process process;
  const StartId start;
  const Time started_at;
  const Instant started;

  std::atomic<ProcessStatus> status = ProcessStatus::kStarting;
  Guarded<OutputTail> output;
  Signal stopping, killed, exited, collected;
  std::mutex collect_mutex;
};

ProcessManager::ProcessManager(std::string component, EventEmitter emit, Clock& clock)
    : component_(std::move(component)), emit_(std::move(emit)), clock_(clock) {}

ProcessManager::~ProcessManager() = default;

void ProcessManager::ConfigureWithCommand(std::vector<std::string> command, std::string config_path,
                                          std::string working_dir) {
  std::lock_guard lock(control_mutex_);
  launch_.command = std::move(command);
  launch_.config_path = std::move(config_path);
  launch_.working_dir = std::move(working_dir);
  launch_.env.clear();
}

void ProcessManager::AddEnvironmentVar(std::string_view name, std::string_view value) {
  std::lock_guard lock(control_mutex_);
  launch_.env.push_back(fmt::format("{}={}", name, value));
}

void ProcessManager::SetLogWriter(std::shared_ptr<LogWriter> writer) {
  std::lock_guard lock(control_mutex_);
  launch_.log_writer = std::move(writer);
}

Result<StartId> ProcessManager::Start() {
  std::lock_guard control(control_mutex_);
  if (closed_) return Fail("supervisor is stopping");
  if (IsUndisturbed()) return latest()->start;

  std::shared_ptr<Child> child = TRY(spawn(launch_));
  if (launch_.log_writer) launch_.log_writer->SetPID(child->process.pid());
  auto watch = [this, child, writer = launch_.log_writer](const Context& ctx) {
    monitor(ctx, *child, writer.get());
  };
  if (!tasks_.Go(std::move(watch))) {
    child->SignalGroup(SIGKILL);
    child->Collect();
    child->status = ProcessStatus::kFailed;
    child->exited.Fire();
    return Fail("failed to start process: no thread to watch it");
  }
  return child->start;
}

Result<std::shared_ptr<ProcessManager::Child>> ProcessManager::spawn(const Launch& launch) {
  if (launch.command.empty()) return Fail("process manager not configured");
  os::Command command{.argv = launch.command,
                      .dir = launch.working_dir,
                      .err = os::Stream::Stdout(),
                      .own_group = true};
  if (!launch.config_path.empty()) {
    command.env = TRY(loadEnvironment(launch.config_path), "failed to load environment");
  }
  command.env.insert(command.env.end(), launch.env.begin(), launch.env.end());
  TRY(applyDevOverride(component_, launch.command.front(), launch.working_dir));

  launcherlog::Info("[Process:{}] Starting [{}]...", component_, text::Join(launch.command, " "));
  auto process = os::Process::Start(command);

  std::lock_guard lock(mutex_);
  launch_failed_ = !process;
  if (!process) return Fail(process.error(), "failed to start process");
  std::erase_if(children_, [](const auto& child) { return child->collected.Fired(); });
  return children_.emplace_back(std::make_shared<Child>(*std::move(process), ++attempts_, clock_));
}

void ProcessManager::ReportFailedStart(const Error& error) {
  std::unique_lock lock(mutex_);
  StartId start = ++attempts_;
  lock.unlock();
  emit_({.type = EventType::kProcessExited,
         .start = start,
         .exit_code = -1,
         .error = error.message()});
}

bool ProcessManager::IsLatest(StartId start) const {
  std::lock_guard lock(mutex_);
  return start == attempts_;
}

// The context ends only when the manager does, and then nothing may be left behind.
void ProcessManager::monitor(const Context& ctx, Child& child, LogWriter* log_writer) {
  auto drained = child.process.Drain(ctx, [&](std::string_view chunk) {
    if (log_writer) {
      log_writer->Write(chunk);
    } else {
      (void)os::WriteAll(STDOUT_FILENO, chunk);
    }
    child.output.Lock()->Write(chunk);
  });
  if (!drained || !os::Await(ctx, child.process.exit_fd(), POLLIN)) {
    child.SignalGroup(SIGKILL);
    child.process.Signal(SIGKILL);
  }
  reportExit(child);
  collect(ctx, child);
}

void ProcessManager::reportExit(Child& child) {
  auto status = peekExit(child.process.pid());
  Result<void> outcome = status ? status->Check() : Fail(status.error());
  Event event{.type = EventType::kProcessExited,
              .start = child.start,
              .exit_code = status ? status->code : 0};
  if (outcome) {
    launcherlog::Info("[Process:{}] Process exited successfully", component_);
  } else {
    event.error = outcome.error().message();
    launcherlog::Error("[Process:{}] Process exited with error: {} (exit code: {})", component_,
                       event.error, event.exit_code);
  }
  child.status = outcome ? ProcessStatus::kStopped : ProcessStatus::kFailed;
  child.exited.Fire();
  emit_(std::move(event));
}

// Members that write elsewhere do not hold up the exit, but they must not stay: after a crash they
// would run beside the next start, with its ports and files, and no later stop would reach them.
void ProcessManager::collect(const Context& ctx, Child& child) {
  while (!child.killed.Fired() && hasLiveMembers(child.process.pid())) {
    terminate(child);
    if (ctx.Sleep(kStragglerCheckInterval)) continue;
    child.SignalGroup(SIGKILL);
    break;
  }
  child.Collect();
}

Result<void> ProcessManager::WaitForStartup(const Context& ctx, StartId start,
                                            const std::string& pattern, Duration silence) {
  std::shared_ptr<Child> child = childOf(start);
  if (!child) return Fail(kErrExitedEarly);
  auto succeed = [&]() -> Result<void> {
    auto starting = ProcessStatus::kStarting;
    child->status.compare_exchange_strong(starting, ProcessStatus::kRunning);
    emit_({.type = EventType::kStartupSuccess, .start = start});
    return {};
  };
  if (pattern.empty()) return succeed();

  const std::string quoted = text::Quote(pattern);
  launcherlog::Debug("[Process:{}] Waiting for startup pattern: {} (silence timeout: {})",
                     component_, quoted, silence);
  Instant last_heard = clock_.Monotonic();
  uint64_t seen = 0;
  for (Ticker tick(clock_, kStartupCheckInterval); WaitAny(ctx, child->exited, tick) != 0;
       tick.Take()) {
    if (child->exited.Fired()) return Fail(kErrExitedEarly);
    if (child->output.Lock()->Contains(pattern)) {
      launcherlog::Info("[Process:{}] Startup pattern detected: {}", component_, quoted);
      return succeed();
    }
    if (uint64_t total = child->output.Lock()->total(); std::exchange(seen, total) != total) {
      last_heard = clock_.Monotonic();
    } else if (clock_.Since(last_heard) >= silence) {
      child->status = ProcessStatus::kFailed;
      launcherlog::Warn("[Process:{}] No output for {} while waiting for startup pattern {}",
                        component_, silence, quoted);
      emit_({.type = EventType::kStartupTimeout, .start = start, .silence = silence});
      return Fail("no output for {} while waiting for startup pattern: {}", silence, quoted);
    }
  }
  return ctx.Check();
}

void ProcessManager::ConfirmStartup(const Context& ctx, StartId start, Duration probation) {
  std::shared_ptr<Child> child = childOf(start);
  if (!child) return;
  Timer over(clock_, probation);
  if (WaitAny(ctx, child->exited, over) == 2)
    emit_({.type = EventType::kStartupSuccess, .start = start});
}

void ProcessManager::Stop() {
  std::lock_guard control(control_mutex_);
  std::shared_ptr<Child> child = latest();
  if (child && !child->exited.Fired()) terminate(*child);
}

void ProcessManager::terminate(Child& child) {
  if (!child.stopping.Fire()) return;
  const pid_t pid = child.process.pid();
  launcherlog::Info("[Process:{}] Stopping process (PID {}) and its children...", component_, pid);
  launcherlog::Debug("[Process:{}] Sending SIGTERM to process group {}", component_, pid);
  child.SignalGroup(SIGTERM);
  child.process.Signal(SIGKILL);
  tasks_.Go(
      [this, held = child.shared_from_this()](const Context& ctx) { killAfterGrace(ctx, *held); });
}

void ProcessManager::killAfterGrace(const Context& ctx, Child& child) {
  Timer grace(clock_, kStopGrace);
  if (WaitAny(ctx, child.collected, grace) != 2) return;
  launcherlog::Warn("[Process:{}] Process group {} didn't terminate after SIGTERM, sending SIGKILL",
                    component_, child.process.pid());
  child.SignalGroup(SIGKILL);
  child.killed.Fire();
}

Result<void> ProcessManager::WaitForExit(const Context& ctx, Duration timeout) const {
  std::shared_ptr<Child> child = latest();
  if (!child) return {};
  Timer deadline(clock_, timeout);
  if (WaitAny(child->exited, ctx, deadline) == 0) return {};
  TRY(ctx.Check());
  return Fail(kErrExitTimeout);
}

void ProcessManager::Close() {
  {
    std::lock_guard control(control_mutex_);
    closed_ = true;
  }
  Stop();
}

Result<void> ProcessManager::Join(Duration timeout) {
  Defer kill_the_rest([&] { tasks_.Stop(); });
  std::unique_lock lock(mutex_);
  auto children = children_;
  lock.unlock();

  Timer deadline(clock_, timeout);
  for (const auto& child : children) {
    if (WaitAny(child->collected, deadline) != 0) return Fail(kErrExitTimeout);
  }
  return {};
}

std::shared_ptr<ProcessManager::Child> ProcessManager::latest() const {
  std::lock_guard lock(mutex_);
  return children_.empty() ? nullptr : children_.back();
}

std::shared_ptr<ProcessManager::Child> ProcessManager::childOf(StartId start) const {
  std::shared_ptr<Child> child = latest();
  return child && child->start == start ? child : nullptr;
}

ProcessStatus ProcessManager::GetStatus() const {
  std::lock_guard lock(mutex_);
  if (launch_failed_) return ProcessStatus::kFailed;
  return children_.empty() ? ProcessStatus::kStopped : children_.back()->status.load();
}

bool ProcessManager::IsRunning() const {
  ProcessStatus status = GetStatus();
  return status == ProcessStatus::kStarting || status == ProcessStatus::kRunning;
}

bool ProcessManager::IsProcessAlive() const {
  std::shared_ptr<Child> child = latest();
  return child && !child->exited.Fired();
}

bool ProcessManager::IsUndisturbed() const { return IsRunning() && !latest()->stopping.Fired(); }

int ProcessManager::GetPID() const {
  std::shared_ptr<Child> child = latest();
  return child ? child->process.pid() : 0;
}

Time ProcessManager::GetStartedAt() const {
  std::shared_ptr<Child> child = latest();
  return child ? child->started_at : Time();
}

int64_t ProcessManager::GetUptime() const {
  return GetStatus() == ProcessStatus::kRunning ? Age() / 1s : 0;
}

Duration ProcessManager::Age() const {
  std::shared_ptr<Child> child = latest();
  return child ? clock_.Since(child->started) : 0s;
}

}  // namespace tovak::supervisor
