#pragma once

#include <span>
#include <string>
#include <variant>

#include "backend/pkg/supervisor/config.h"
#include "backend/pkg/supervisor/events/records.h"
#include "backend/pkg/supervisor/process/process_manager.h"
#include "base/sync/channel.h"
#include "base/sync/guarded.h"

namespace tovak::supervisor {

class ComponentFSM;
class Supervisor;

// Runs on the machine's task, in the new state, and must be brief: longer work goes to a task of
// its own, which reports with another event. An error is logged and undoes nothing.
using ActionFunc = Result<void> (*)(ComponentFSM&, const Event&);

struct Transition {
  State from_state;
  EventType event;
  State to_state;
  ActionFunc action = nullptr;
  // If set, the row applies only while this holds.
  bool (*condition)(const ComponentFSM&) = nullptr;
};

// The first row that applies is taken.
using TransitionTable = std::span<const Transition>;

// One component's lifecycle: a state, a queue of events, and the process. What an event does is up
// to the table alone. Safe for any thread.
class ComponentFSM {
 public:
  using Config = std::variant<MainComponentConfig, SubComponentConfig>;

  ComponentFSM(Supervisor& supervisor, std::string name, TransitionTable transitions, State state,
               Config config);

  const std::string& GetName() const { return name_; }
  Supervisor& supervisor() const { return supervisor_; }
  ProcessManager& GetRunner() { return runner_; }
  const ProcessManager& GetRunner() const { return runner_; }

  // Applies events, one at a time and in order, until the context is done.
  void Run(const Context& ctx);
  // Never waits: with a hundred events queued, this one is dropped.
  void SendEvent(Event event);
  // Adds to the component's history.
  void EmitEvent(EventSeverity severity, std::string message, std::string details = {});

  State GetState() const { return vars_.Lock()->state; }
  // For the supervisor, once this machine's task has ended: the state of a component whose
  // process it has stopped, which no event will change any more. Tells the streams.
  void MarkHalted(State state);
  // The state, and whether it has a row for the event.
  std::pair<State, bool> Accepts(EventType event) const;

  Config GetConfig() const { return vars_.Lock()->config; }
  void SetConfig(Config config) { vars_.Lock()->config = std::move(config); }
  Result<SubComponentConfig> GetSubComponentConfig() const;

  // The environment that the main component last handed over. It lives in memory only.
  Environment GetPersistedEnv() const { return vars_.Lock()->persisted_env; }
  void SetPersistedEnv(Environment env) { vars_.Lock()->persisted_env = std::move(env); }

  // Counts a failure: 2 s, doubling up to a minute, and from 2 s again after ten quiet minutes.
  Duration NextRestartDelay();
  void ResetRestartBackoff() { vars_.Lock()->backoff = {}; }
  void SetRestartDeadline(Time when) { vars_.Lock()->backoff.restart_scheduled_at = when; }
  void ClearRestartDeadline() { vars_.Lock()->backoff.restart_scheduled_at.reset(); }
  std::optional<Time> RestartPending() const { return vars_.Lock()->backoff.restart_scheduled_at; }

  // One line for the operator on what is going on. Only SetActivity broadcasts.
  std::string GetActivity() const { return vars_.Lock()->activity; }
  void SetActivity(std::string activity);
  void ClearActivity() { vars_.Lock()->activity.clear(); }
  // The activity, or for want of one the progress of a download.
  std::string GetActivityOrProgress() const;

  // Fills in the process and the pending retry of a ComponentStatus or a StateChangeEvent.
  template <typename Record>
  void Describe(Record& record, State state) const {
    if (runner_.IsRunning()) {
      record.pid = runner_.GetPID();
      record.started_at = Zone::Local().Rfc3339(runner_.GetStartedAt());
    }
    if (auto due = RestartPending(); due && state == State::kFailed) {
      record.retry_pending = true;
      record.next_retry_at = Zone::Local().Rfc3339(*due);
    }
  }

 private:
  struct Backoff {
    int consecutive_crashes = 0;
    std::optional<Instant> last_crash_at;
    std::optional<Time> restart_scheduled_at;
  };
  struct Vars {
    State state;
    Config config;
    Environment persisted_env;
    Backoff backoff;
    std::string activity;
  };

  const Transition* find(State state, EventType event) const;
  void processEvent(const Event& event);
  void announce(const Transition& row);
  void broadcast(State from, State to, std::string_view event, std::string activity) const;

  Supervisor& supervisor_;
  const std::string name_;
  const TransitionTable transitions_;
  Guarded<Vars> vars_;
  Channel<Event> events_{100};
  ProcessManager runner_;
};

}  // namespace tovak::supervisor
