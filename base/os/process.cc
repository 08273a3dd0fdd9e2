/*
 * Starts child processes, moves data through their pipes and collects their exit status. Start
 * connects the three streams, spawns the child and opens a pidfd, which becomes readable at exit;
 * pump then serves the pipes in one poll loop for Drain, DrainUntilExit and Communicate. Run and
 * RunPipeline build on these through collect, which drains, kills the child if that failed, and
 * then waits. A mutex in State orders collecting against signalling, because a collected pid may
 * pass to another process.
 */
#include "base/os/process.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "base/os/env.h"
#include "base/os/file.h"
#include "base/os/signals.h"
#include "base/os/spawn.h"
#include "base/sync/task_group.h"
#include "base/text/text.h"

namespace tovak::os {
namespace {

// All that a pipe holds, so that a read does not end in the middle of a line written whole.
constexpr size_t kReadSize = 64 << 10;

// A child's stream: `child` is what it gets, `parent` our end if it is a pipe.
struct Connection {
  int child = -1;
  // `held` keeps a descriptor opened for the child alive until it is spawned, and closes it when
  // Start returns. A writing end left open here would keep our reader from ever seeing the end of
  // the pipe.
  Fd parent, held;
};

Result<Connection> connect(const Stream& stream, bool input, int stdout_fd) {
  switch (stream.kind) {
    case Stream::Kind::kDescriptor:
      return Connection{.child = stream.fd};
    case Stream::Kind::kStdout:
      return Connection{.child = stdout_fd};
    case Stream::Kind::kPipe: {
      auto [ours, theirs] = TRY(MakePipe());
      if (input) std::swap(ours, theirs);
      // Braces evaluate from left to right, so the number is read before `theirs` is moved from.
      return Connection{theirs.get(), std::move(ours), std::move(theirs)};
    }
    case Stream::Kind::kNull:
      break;
  }
  Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return FailErrno("open /dev/null");
  return Connection{.child = null.get(), .held = std::move(null)};
}

// Reads once from a pipe that is ready, and closes it at its end.
size_t relay(Fd& pipe, const Process::Reader& reader) {
  char buffer[kReadSize];
  size_t count = ReadSome(pipe.get(), buffer).value_or(0);
  if (count == 0) pipe.Reset();
  if (count > 0 && reader) reader({buffer, count});
  return count;
}

// Takes what the pipe holds now, and no more: another holder may go on writing for ever.
void relayPending(Fd& pipe, const Process::Reader& reader) {
  int pending = 0;
  if (!pipe || ioctl(pipe.get(), FIONREAD, &pending) != 0) return;
  while (pipe && pending > 0) pending -= static_cast<int>(relay(pipe, reader));
}

// Writes what fits, and closes the pipe when all is written or the child no longer reads. The
// latter raises SIGPIPE, which the program may not be ignoring.
void feed(Fd& pipe, std::string_view& input) {
  sigset_t sigpipe, before;
  sigemptyset(&sigpipe);
  sigaddset(&sigpipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sigpipe, &before);
  ssize_t count = write(pipe.get(), input.data(), input.size());
  // Judged before sigtimedwait, which may overwrite errno. A full pipe or an interruption only
  // means another try after the next poll.
  const bool broken = count < 0 && errno != EAGAIN && errno != EINTR;
  constexpr timespec kNoWait{};
  // Takes back the SIGPIPE that a failed write left pending on this thread; otherwise it would be
  // delivered as soon as the old mask returns.
  sigtimedwait(&sigpipe, nullptr, &kNoWait);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);

  if (count > 0) input.remove_prefix(count);
  if (broken || input.empty()) pipe.Reset();
}

bool isExecutable(const std::string& path) {
  return IsRegular(path) && access(path.c_str(), X_OK) == 0;
}

Result<Process> startUnlessDone(const Context& ctx, const Command& command) {
  TRY(ctx.Check());
  return Process::Start(command);
}

Output collect(const Context& ctx, Process& process, std::string_view input) {
  Output output;
  auto drained = process.Communicate(
      ctx, input, [&](std::string_view piece) { output.out += piece; },
      [&](std::string_view piece) { output.err += piece; });
  // Without the kill, the Wait below, which has no context, could last as long as the child.
  if (!drained) process.SignalGroup(SIGKILL);

  auto status = process.Wait();
  if (status) output.status = *status;
  output.result = status ? status->Check() : Fail(status.error());
  if (!drained) {
    const Error& cause = drained.error();
    // A killed child gives "signal: killed" with the context's error as its cause; one that had
    // already ended well leaves just the cause.
    output.result = Fail(output.result ? cause : cause.Reword(output.result.error().message()));
  }
  return output;
}

}  // namespace

std::string ExitStatus::ToString() const {
  return signal != 0 ? "signal: " + SignalName(signal) : fmt::format("exit status {}", code);
}

Result<void> ExitStatus::Check() const {
  if (ok()) return {};
  return Fail(Error(ToString()).With(*this));
}

Result<std::string> LookPath(const std::string& program) {
  if (program.contains('/')) {
    if (isExecutable(program)) return program;
  } else {
    const std::string search = Getenv("PATH");
    for (std::string_view dir : text::Split(search, ":")) {
      // A relative entry would run whatever lies in the working directory.
      if (std::string path = Join(dir, program); IsAbs(dir) && isExecutable(path)) return path;
    }
  }
  return Fail(Error(kErrProgramNotFound), "exec: {}", text::Quote(program));
}

struct Process::State {
  ~State() {
    // Nothing is left to do if the spawn failed, which leaves pid at 0, or if Wait has collected
    // the child. A kill of pid 0 would hit our own group.
    if (pid == 0 || status) return;
    kill(leads_group ? -pid : pid, SIGKILL);
    // Reaches the child even if it has left the group it led; otherwise the waitpid below could
    // block.
    kill(pid, SIGKILL);
    Retry([&] { return waitpid(pid, nullptr, 0); });
  }

  // Serves the pipes until `stop_fd` is readable or, without one, all have ended.
  Result<void> pump(const Context& ctx, int stop_fd, std::string_view input, const Reader& read_out,
                    const Reader& read_err) {
    while (stop_fd >= 0 || out || err) {
      // poll skips negative descriptors, so an absent stop_fd or a used-up input drops out without
      // moving the other slots.
      std::array<pollfd, 5> watched = {{{.fd = ctx.fd(), .events = POLLIN},
                                        {.fd = stop_fd, .events = POLLIN},
                                        {.fd = input.empty() ? -1 : in.get(), .events = POLLOUT},
                                        {.fd = out.get(), .events = POLLIN},
                                        {.fd = err.get(), .events = POLLIN}}};
      if (Retry([&] { return poll(watched.data(), watched.size(), ctx.PollLimit(-1)); }) < 0) {
        return FailErrno("poll");
      }
      const auto& [done, stopped, writable, out_ready, err_ready] = watched;
      // Once the child has exited, all it wrote is in the pipes, so what they hold now is enough.
      // Leaving here also skips the context check: a child that ended counts as drained even if
      // the context is done in the same round.
      if (stopped.revents != 0) {
        relayPending(out, read_out);
        relayPending(err, read_err);
        break;
      }
      // POLLERR sets this too when the child has closed its end; the failing write in feed then
      // closes ours.
      if (writable.revents != 0) feed(in, input);
      if (out_ready.revents != 0) relay(out, read_out);
      if (err_ready.revents != 0) relay(err, read_err);
      TRY(ctx.Check());
    }
    return {};
  }

  pid_t pid = 0;
  bool leads_group = false;
  Fd pidfd, in, out, err;

  // Keeps collecting, which frees the pid for reuse, apart from signalling.
  std::mutex mutex;
  std::optional<Result<ExitStatus>> status;
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

Result<Process> Process::Start(const Command& command) {
  Connection in = TRY(connect(command.in, /*input=*/true, -1));
  Connection out = TRY(connect(command.out, /*input=*/false, -1));
  // Comes after `out`, because kStdout reuses the descriptor chosen there.
  Connection err = TRY(connect(command.err, /*input=*/false, out.child));

  auto state = std::make_unique<State>();
  state->leads_group = command.own_group || command.own_terminal;
  state->in = std::move(in.parent);
  state->out = std::move(out.parent);
  state->err = std::move(err.parent);
  state->pid = TRY(internal::Spawn(command, {in.child, out.child, err.child}));
  state->pidfd.Reset(static_cast<int>(syscall(SYS_pidfd_open, state->pid, 0)));
  // The child is running by now, so failing drops the State, whose destructor kills and collects
  // it.
  if (!state->pidfd) return FailErrno("pidfd_open");
  return Process(std::move(state));
}

pid_t Process::pid() const { return state_->pid; }
Fd& Process::in() { return state_->in; }
Fd& Process::out() { return state_->out; }
Fd& Process::err() { return state_->err; }
int Process::exit_fd() const { return state_->pidfd.get(); }

void Process::Signal(int signal) const {
  // Wait collects under the same lock, so while no status is stored the pid still belongs to our
  // child, even if it has exited.
  std::lock_guard lock(state_->mutex);
  if (!state_->status) kill(pid(), signal);
}

void Process::SignalGroup(int signal) const {
  if (!state_->leads_group) return Signal(signal);
  std::lock_guard lock(state_->mutex);
  // A pid is not given out again while its group has members, so if a process has ours after we
  // collected it, our group is gone and the number is someone else's.
  if (!state_->status || kill(pid(), 0) != 0) kill(-pid(), signal);
}

Result<ExitStatus> Process::Wait(const Context& ctx) const {
  // Waits without the lock, so that Signal can get through meanwhile. Asking Exited first lets a
  // finished child be collected even when the context is done.
  if (!Exited()) TRY(Await(ctx, exit_fd(), POLLIN));
  std::lock_guard lock(state_->mutex);
  if (!state_->status) {
    int raw = 0;
    if (Retry([&] { return waitpid(pid(), &raw, 0); }) < 0) {
      // A failure is stored as well, so later calls repeat it instead of waiting for the pid
      // again.
      state_->status = FailErrno("wait");
    } else if (WIFSIGNALED(raw)) {
      state_->status = ExitStatus{.code = -1, .signal = WTERMSIG(raw)};
    } else {
      state_->status = ExitStatus{.code = WEXITSTATUS(raw)};
    }
  }
  return *state_->status;
}

bool Process::Exited() const {
  pollfd exit{.fd = exit_fd(), .events = POLLIN};
  return Retry([&] { return poll(&exit, 1, 0); }) > 0;
}

Result<void> Process::Drain(const Context& ctx, const Reader& out, const Reader& err) {
  return state_->pump(ctx, -1, {}, out, err);
}

Result<void> Process::DrainUntilExit(const Context& ctx, const Reader& out, const Reader& err) {
  return state_->pump(ctx, exit_fd(), {}, out, err);
}

Result<void> Process::Communicate(const Context& ctx, std::string_view input, const Reader& out,
                                  const Reader& err) {
  if (input.empty()) in().Reset();
  // A blocking write could hang while the child itself is stuck on a full output pipe that only
  // this thread empties.
  if (in()) TRY(SetNonBlocking(in().get()));
  return state_->pump(ctx, exit_fd(), input, out, err);
}

Output Run(const Context& ctx, Command command, std::string_view input) {
  if (!input.empty()) command.in = Stream::Pipe();
  auto process = startUnlessDone(ctx, command);
  if (!process) return {.result = Fail(process.error())};
  return collect(ctx, *process, input);
}

Result<std::string> RunForOutput(const Context& ctx, Command command) {
  Output output = Run(ctx, std::move(command));
  TRY(output.result);
  return std::move(output.out);
}

PipelineOutput RunPipeline(const Context& ctx, Command first, Command second) {
  first.out = Stream::Pipe();
  auto producer = startUnlessDone(ctx, first);
  if (!producer) return {.first = {.result = Fail(producer.error())}};
  second.in = Stream::Of(producer->out().get());
  auto consumer = Process::Start(second);
  if (!consumer) return {.second = {.result = Fail(consumer.error())}};
  // The consumer has its own copy by now. Ours must go, or the producer would get no SIGPIPE after
  // the consumer quits, and the collecting below would take some of its output.
  producer->out().Reset();

  PipelineOutput output;
  TaskGroup tasks;
  // Both children are drained at once, since either may block on a full pipe while the other waits
  // for it. If no thread starts, dropping both Process objects kills them.
  if (!tasks.Go(ctx, [&](const Context& task) { output.first = collect(task, *producer, {}); })) {
    return {.first = {.result = Fail(Error::FromErrno(EAGAIN), "start thread")}};
  }
  output.second = collect(ctx, *consumer, {});
  tasks.Wait();
  return output;
}

}  // namespace tovak::os
