// Child processes. Most callers want Run:
//
//   os::Output ran = os::Run(ctx, {.argv = {"rc-service", name, "stop"}});
//   TRY(ran.result, "rc-service {} stop: {}", name, text::TrimSpace(ran.err));
//
// A child starts with default signal dispositions, an empty signal mask and three descriptors.

#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/os/fd.h"
#include "base/sync/context.h"

namespace tovak::os {

// What one standard stream of a child is connected to.
struct Stream {
  enum class Kind { kNull, kPipe, kStdout, kDescriptor };
  Kind kind = Kind::kNull;
  int fd = -1;

  static Stream Null() { return {}; }
  static Stream Pipe() { return {Kind::kPipe}; }
  // For standard error: wherever standard output goes.
  static Stream Stdout() { return {Kind::kStdout}; }
  // A descriptor that stays the caller's, such as STDIN_FILENO or an open file.
  static Stream Of(int fd) { return {Kind::kDescriptor, fd}; }
};

// Another identity, with no supplementary groups and no capabilities but these (CAP_*).
struct Credential {
  uid_t uid;
  gid_t gid;
  std::vector<int> ambient_capabilities;
};

struct Command {
  // The program and its arguments. A name without "/" is looked up in our own PATH; a relative
  // path is taken from `dir`.
  std::vector<std::string> argv;
  std::string dir;
  // "NAME=value" entries laid over our environment; the last of a name holds.
  std::vector<std::string> env;
  bool inherit_env = true;

  Stream in = Stream::Null();
  Stream out = Stream::Pipe();
  Stream err = Stream::Pipe();

  // Leads a new process group, whose id is its pid.
  bool own_group = false;
  // Leads a new session and group, with standard input as its controlling terminal.
  bool own_terminal = false;
  std::optional<Credential> credential;
};

struct ExitStatus {
  int code = 0;    // -1 when a signal ended it.
  int signal = 0;  // 0 when it exited.

  bool ok() const { return code == 0; }
  // "exit status 3" or "signal: killed".
  std::string ToString() const;
  // Fails with that text unless ok; the error has this status as a Detail.
  Result<void> Check() const;
};

inline constexpr ErrorKind kErrProgramNotFound{"executable file not found in $PATH"};
Result<std::string> LookPath(const std::string& program);

// A started child. One thread may drain while others signal and wait. Dropping a child that was
// not waited for kills and collects it.
class Process {
 public:
  using Reader = std::function<void(std::string_view)>;

  // Reports a failure to change directory or identity, or to execute, as its own:
  // "fork/exec /bin/x: permission denied".
  static Result<Process> Start(const Command& command);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  pid_t pid() const;
  // Our ends of the streams that are pipes, to use, close or move away.
  Fd& in();
  Fd& out();
  Fd& err();
  // For poll(): readable once the child has exited.
  int exit_fd() const;

  // Does nothing once the child was collected, so it never hits a recycled pid.
  void Signal(int signal) const;
  // To the group it leads, which may outlive it; as Signal for a child that leads none.
  void SignalGroup(int signal) const;

  // Collects the child; any number of calls give the same status. Fails when the context is done
  // first, leaving the child alone.
  Result<ExitStatus> Wait(const Context& ctx = {}) const;
  bool Exited() const;

  // Both pass what the output pipes give to the readers, which may be empty, and fail when the
  // context is done. Drain ends when every holder has closed the pipes. DrainUntilExit ends with
  // the child, after all it wrote, whoever inherited them; Drain may then take over.
  Result<void> Drain(const Context& ctx, const Reader& out, const Reader& err = {});
  Result<void> DrainUntilExit(const Context& ctx, const Reader& out, const Reader& err = {});
  // DrainUntilExit, which meanwhile feeds `input` to the input pipe and then closes that.
  Result<void> Communicate(const Context& ctx, std::string_view input, const Reader& out,
                           const Reader& err = {});

 private:
  struct State;
  explicit Process(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

struct Output {
  std::string out, err;  // With `.err = Stream::Stdout()`, `out` has both.
  // None when the program could not be started.
  std::optional<ExitStatus> status;
  // Why it could not, or ExitStatus::Check. After cancellation that is "signal: killed", with the
  // context's error as its cause.
  Result<void> result;
};

// Runs a command to its end, with `input`, if any, as its standard input. When the context is done
// the child is killed, with its group if it has its own. A daemon it leaves is not waited for.
Output Run(const Context& ctx, Command command, std::string_view input = {});

// The standard output of a command that must succeed.
Result<std::string> RunForOutput(const Context& ctx, Command command);

// Runs `first | second` and waits for both. When one cannot be started, the other is not left
// running and only the culprit's result is an error.
struct PipelineOutput {
  Output first, second;
};
PipelineOutput RunPipeline(const Context& ctx, Command first, Command second);

}  // namespace tovak::os
