#include "tolvi/src/wizard/launch/step.h"

#include "tolvi/src/framework/hit.h"
#include "tolvi/src/wizard/view.h"

namespace tovak::tolvi::wizard::launch {
namespace {

constexpr Duration kCelebration = 5s;
constexpr Duration kStagePollInterval = 1s;
constexpr int kStagePolls = 10;

Result<> follow_launch(const Task& task) {
  auto stream = TRY(task.api.launch_sse(task));
  while (auto event = TRY(stream.next())) {
    if (event->error) return Fail("{}", *event->error);
    if (event->complete == true) return {};
    if (event->message) task.post(LaunchLine{*event->message});
  }
  return Fail("Installation stream ended unexpectedly. Please try again.");
}

void schedule_operations_transition(const Task& task) {
  for (int poll = 1; task.sleep(poll == 1 ? kCelebration : kStagePollInterval); ++poll) {
    auto status = task.api.get_daemon_status(task);
    if (!status) return task.post(ShowError{user_message(status.error())});
    if (status->stage == Stage::kOperation) return task.post(*status);
    if (poll == kStagePolls) {
      return task.post(
          ShowError{fmt::format("Installation completed, but Korvend still reports stage {}. "
                                "Waiting for operations mode.",
                                display_text(status->stage))});
    }
  }
}

void start_launch(Wizard& wizard) {
  LaunchState& state = wizard.launch;
  if (!state.can_start()) return;
  state.phase = LaunchPhase::kInstalling;
  state.error.reset();
  state.message = "Starting installation...";
  state.stream.start(wizard.queue.then([](const Task& task) {
    if (auto failure = failure_message(follow_launch(task)))
      return task.post(LaunchFailed{*failure});
    task.post(LaunchComplete{});
  }));
}

void on_enter(Wizard& wizard) {
  wizard.launch.clear();
  wizard.launch.summary_loading.start(wizard.queue.then([](const Task& task) {
    auto summary = task.api.get<LaunchSummaryResponse>(task, "/api/wizard/summary");
    if (!summary) return task.post(LaunchSummaryFailed{user_message(summary.error())});
    task.post(LaunchSummaryLoaded{*std::move(summary)});
  }));
}

bool handle_key(Wizard& wizard, Key key) {
  LaunchState& state = wizard.launch;
  if (key.is(KeyCode::kEnter)) start_launch(wizard);
  if (key.is(' ') && state.can_toggle_passwords()) state.passwords_revealed ^= true;
  return state.committed();
}

bool handle_mouse(Wizard& wizard, const Mouse& mouse) {
  if (clicked(mouse, wizard.forward_button_area)) start_launch(wizard);
  return wizard.launch.committed();
}

KeyHints key_hints(const Wizard& wizard) {
  const LaunchState& state = wizard.launch;
  const KeyHint start{"Enter", state.phase == LaunchPhase::kFailed ? "Retry" : "Launch"};
  const KeyHint back{"Esc/Backspace", "Go back"};
  if (state.committed()) return {exit_hint(wizard.app)};
  if (state.can_toggle_passwords()) return {{"Space", "Toggle passwords"}, start, back};
  return {start, back, exit_hint(wizard.app)};
}

}  // namespace

const Step kStep = {.on_enter = on_enter,
                    .on_exit = [](Wizard& wizard) { wizard.launch.clear(); },
                    .handle_key = handle_key,
                    .handle_mouse = handle_mouse,
                    .render = render_launch_step,
                    .key_hints = key_hints};

void handle_message(Wizard& wizard, LaunchSummaryLoaded loaded) {
  wizard.launch.summary_loading.end();
  wizard.launch.summary = std::move(loaded.summary);
}

void handle_message(Wizard& wizard, LaunchSummaryFailed failed) {
  wizard.launch.summary_loading.end();
  wizard.launch.summary_error = std::move(failed.error);
}

void handle_message(Wizard& wizard, LaunchLine line) {
  wizard.launch.message = std::move(line.text);
}

void handle_message(Wizard& wizard, LaunchComplete) {
  wizard.launch.stream.end();
  wizard.launch.phase = LaunchPhase::kSucceeded;
  wizard.launch.message = "Installation complete!";
  wizard.ctx.spawn(schedule_operations_transition);
}

void handle_message(Wizard& wizard, const LaunchFailed& failed) {
  wizard.launch.stream.end();
  wizard.launch.phase = LaunchPhase::kFailed;
  wizard.launch.error = wizard.app.error_message = failed.error;
}

}  // namespace tovak::tolvi::wizard::launch
