#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/pkg/supervisor/events/state.h"
#include "backend/pkg/supervisor/process/log_writer.h"
#include "base/sync/task_group.h"

namespace tovak::supervisor {

enum class ProcessStatus { kStopped, kStarting, kRunning, kFailed };

// Runs one component's program, again and again, each time in a process group of its own. A process
// has exited once its output pipe has ended too, so children that hold the pipe count as part of
// it. Other members of the group that outlast it are stopped.
//
// The questions concern the latest start. An earlier one that is still being stopped is seen to its
// end, but changes none of their answers. Safe for any thread.
class ProcessManager {
 public:
  // Gets startup_success, startup_timeout and process_exited, with no lock held.
  using EventEmitter = std::function<void(Event)>;

  ProcessManager(std::string component, EventEmitter emit, Clock& clock = SystemClock());
  ~ProcessManager();

  // These describe the next start; the first also forgets the variables added so far. Variables
  // hold over the file at `config_path`, if there is one, and that over our own environment.
  void ConfigureWithCommand(std::vector<std::string> command, std::string config_path,
                            std::string working_dir);
  void AddEnvironmentVar(std::string_view name, std::string_view value);
  // Without one the output goes to our standard output.
  void SetLogWriter(std::shared_ptr<LogWriter> writer);

  // Does nothing while a process runs that was not told to stop.
  Result<StartId> Start();
  // Reports an attempt that never had a process as if that had exited.
  void ReportFailedStart(const Error& error);
  bool IsLatest(StartId start) const;

  // Looks for the pattern twice a second and reports the outcome as an event. The time-out measures
  // silence: any output renews it. An empty pattern is found at once.
  Result<void> WaitForStartup(const Context& ctx, StartId start, const std::string& pattern,
                              Duration silence);
  // For a program without a pattern: reports success if it is still alive after `probation`.
  void ConfirmStartup(const Context& ctx, StartId start, Duration probation);

  // SIGTERM to the group, SIGKILL to the program at once, and SIGKILL to the rest after a minute.
  // Does not wait.
  void Stop();
  Result<void> WaitForExit(const Context& ctx, Duration timeout) const;

  // Stops for good: later starts are refused.
  void Close();
  // After Close: waits for all that any start left behind. Whatever the result, none of it lives
  // on.
  Result<void> Join(Duration timeout);

  ProcessStatus GetStatus() const;
  bool IsRunning() const;       // Starting or running.
  bool IsProcessAlive() const;  // Also after a start time-out.
  bool IsUndisturbed() const;   // Running, and not told to stop.
  // These two outlast the process.
  int GetPID() const;
  Time GetStartedAt() const;
  // In whole seconds; 0 unless the status is kRunning.
  int64_t GetUptime() const;
  // Since the latest start, on the monotonic clock.
  Duration Age() const;

 private:
  struct Child;
  struct Launch {
    std::vector<std::string> command;
    std::string config_path;
    std::string working_dir;
    std::vector<std::string> env;
    std::shared_ptr<LogWriter> log_writer;
  };

  Result<std::shared_ptr<Child>> spawn(const Launch& launch);
  void monitor(const Context& ctx, Child& child, LogWriter* log_writer);
  void reportExit(Child& child);
  void collect(const Context& ctx, Child& child);
  void terminate(Child& child);
  void killAfterGrace(const Context& ctx, Child& child);
  std::shared_ptr<Child> latest() const;
  std::shared_ptr<Child> childOf(StartId start) const;

  const std::string component_;
  const EventEmitter emit_;
  Clock& clock_;

  // Held throughout a start, so that no process can slip past Stop or Close.
  std::mutex control_mutex_;
  Launch launch_;
  bool closed_ = false;

  mutable std::mutex mutex_;
  StartId attempts_ = 0;
  bool launch_failed_ = false;
  std::vector<std::shared_ptr<Child>> children_;  // The latest, after those not yet collected.

  TaskGroup tasks_;
};

}  // namespace tovak::supervisor
