#include "backend/pkg/supervisor/fsm/component_fsm.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/supervisor.h"

namespace tovak::supervisor {
namespace {

constexpr Duration kFirstRestartDelay = 2s;
constexpr Duration kMaxRestartDelay = 60s;
constexpr Duration kQuietPeriod = 10min;

}  // namespace

ComponentFSM::ComponentFSM(Supervisor& supervisor, std::string name, TransitionTable transitions,
                           State state, Config config)
    : supervisor_(supervisor),
      name_(std::move(name)),
      transitions_(transitions),
      vars_({.state = state, .config = std::move(config)}),
      runner_(name_, [this](Event event) { SendEvent(std::move(event)); }, supervisor.clock()) {}

void ComponentFSM::Run(const Context& ctx) {
  launcherlog::Info("[FSM:{}] Starting event loop in state {}", name_, GetState());
  while (auto event = events_.Receive(ctx)) processEvent(*event);
  launcherlog::Info("[FSM:{}] Context cancelled, stopping event loop", name_);
}

void ComponentFSM::SendEvent(Event event) {
  const EventType type = event.type;
  launcherlog::Debug("[FSM:{}] SendEvent called with {}", name_, type);
  if (events_.TrySend(std::move(event))) {
    launcherlog::Debug("[FSM:{}] Event {} queued successfully", name_, type);
  } else {
    launcherlog::Warn("[FSM:{}] Event channel full, dropping {}", name_, type);
  }
}

void ComponentFSM::EmitEvent(EventSeverity severity, std::string message, std::string details) {
  supervisor_.events().EmitSemanticEvent(severity, name_, std::move(message), std::move(details));
}

std::pair<State, bool> ComponentFSM::Accepts(EventType event) const {
  State state = GetState();
  return {state, find(state, event) != nullptr};
}

const Transition* ComponentFSM::find(State state, EventType event) const {
  auto row = std::ranges::find_if(transitions_, [&](const Transition& row) {
    return row.from_state == state && row.event == event &&
           (!row.condition || row.condition(*this));
  });
  return row == transitions_.end() ? nullptr : &*row;
}

void ComponentFSM::processEvent(const Event& event) {
  if (event.start && !runner_.IsLatest(*event.start)) {
    launcherlog::Debug("[FSM:{}] Dropping {} of an earlier start", name_, event.type);
    return;
  }
  const State from = GetState();
  if (std::ranges::count(transitions_, from, &Transition::from_state) == 0) {
    launcherlog::Warn("[FSM:{}] No transitions defined for state {}, ignoring {}", name_, from,
                      event.type);
    return;
  }
  const Transition* row = find(from, event.type);
  if (!row) {
    launcherlog::Debug("[FSM:{}] Rejecting {} in state {} (no transition defined)", name_,
                       event.type, from);
    return;
  }

  launcherlog::Info("[FSM:{}] Processing {}: {} -> {}", name_, event.type, from, row->to_state);
  vars_.Lock()->state = row->to_state;
  if (row->action) {
    if (auto done = row->action(*this, event); !done) {
      launcherlog::Error("[FSM:{}] Action failed for {}: {}", name_, event.type, done.error());
    }
  }
  announce(*row);
}

void ComponentFSM::announce(const Transition& row) {
  const State to = row.to_state;
  launcherlog::Info("[FSM:{}] Transitioned to {}", name_, to);
  broadcast(row.from_state, to, json::NameOf(row.event), GetActivity());
  if (to == State::kRunning || to == State::kStopped || to == State::kInstalled) ClearActivity();

  if (to != row.from_state && (to == State::kRunning || to == State::kStopped)) {
    launcherlog::Info("[FSM:{}] Now {}, supervisor should notify sub-components", name_, to);
    if (to == State::kRunning) supervisor_.NoteRunning(name_);
  }
}

void ComponentFSM::broadcast(State from, State to, std::string_view event,
                             std::string activity) const {
  StateChangeEvent change{.timestamp = Zone::Local().Rfc3339(supervisor_.clock().Now()),
                          .component_name = name_,
                          .from_state = from,
                          .to_state = to,
                          .event = std::string(event),
                          .activity = std::move(activity)};
  Describe(change, to);
  supervisor_.events().BroadcastStateChange(change);
}

Result<SubComponentConfig> ComponentFSM::GetSubComponentConfig() const {
  auto vars = vars_.Lock();
  if (const auto* config = std::get_if<SubComponentConfig>(&vars->config)) return *config;
  return Fail("invalid config type for {}", name_);
}

Duration ComponentFSM::NextRestartDelay() {
  const Instant now = supervisor_.clock().Monotonic();
  auto vars = vars_.Lock();
  Backoff& backoff = vars->backoff;
  if (backoff.last_crash_at && now - *backoff.last_crash_at >= kQuietPeriod)
    backoff.consecutive_crashes = 0;
  backoff.last_crash_at = now;

  Duration delay = kFirstRestartDelay;
  for (int i = 0; i < backoff.consecutive_crashes && delay < kMaxRestartDelay; i++) delay *= 2;
  backoff.consecutive_crashes++;
  return std::min(delay, kMaxRestartDelay);
}

void ComponentFSM::MarkHalted(State state) {
  State from;
  {
    auto vars = vars_.Lock();
    from = std::exchange(vars->state, state);
    vars->activity.clear();
    vars->backoff.restart_scheduled_at.reset();
  }
  if (from != state) broadcast(from, state, json::NameOf(EventType::kStopRequested), "");
}

void ComponentFSM::SetActivity(std::string activity) {
  vars_.Lock()->activity = activity;
  State state = GetState();
  broadcast(state, state, "activity_update", std::move(activity));
}

std::string ComponentFSM::GetActivityOrProgress() const {
  std::string activity = GetActivity();
  if (!activity.empty() && activity != json::NameOf(GetState())) return activity;
  auto download = supervisor_.events().GetDownloadProgress(name_);
  return download ? fmt::format("Downloading: {}%", download->progress) : "";
}

}  // namespace tovak::supervisor
