#include "tolvi/src/wizard/handoff/handoff.h"

#include <algorithm>

#include "tolvi/src/framework/hit.h"
#include "tolvi/src/wizard/resume.h"

namespace tovak::tolvi::wizard::handoff {
namespace {

using enum HandoffChoice;
using term::Key;
using term::KeyCode;

constexpr Duration kPollInterval = 3s;

void handoff_refresh(const Task& task) {
  auto status = task.api.get_daemon_status(task);
  if (!status) return;
  if (status->stage == Stage::kOperation) return task.post(*status);
  task.post(WizardStateReloaded{resume::read_stored_wizard(task, /*is_appliance=*/true)});
}

void confirm(Wizard& wizard, HandoffChoice choice) {
  wizard.last_handoff_poll.reset();
  wizard.handoff_view = choice == kWebUi ? HandoffView::kMonitor : HandoffView::kOff;
  if (choice == kConsole) wizard.on_step_enter();
}

bool moves_choice(Key key) {
  constexpr KeyCode kCodes[] = {KeyCode::kLeft, KeyCode::kRight, KeyCode::kUp,
                                KeyCode::kDown, KeyCode::kTab,   KeyCode::kBackTab};
  return std::ranges::count(kCodes, key.code) > 0 ||
         std::u32string_view(U"hjkl").contains(key.character);
}

}  // namespace

void offer(Wizard& wizard) {
  wizard.handoff_view = wizard.app.is_appliance ? HandoffView::kChoice : HandoffView::kOff;
  wizard.handoff_choice.reset();
  wizard.last_handoff_poll.reset();
}

HandoffChoice effective_choice(const Wizard& wizard) {
  if (!wizard.app.web_ui_address) return kConsole;
  return wizard.handoff_choice.value_or(wizard.app.web_ui_local_only ? kConsole : kWebUi);
}

void on_tick(Wizard& wizard) {
  Clock& clock = wizard.ctx.clock;
  if (wizard.last_handoff_poll && clock.Since(*wizard.last_handoff_poll) < kPollInterval) return;
  wizard.last_handoff_poll = clock.Monotonic();
  wizard.ctx.spawn(handoff_refresh);
}

void handle_key(Wizard& wizard, Key key) {
  const bool confirms = key.is(KeyCode::kEnter) || key.is(' ');
  if (wizard.handoff_view == HandoffView::kMonitor) {
    if (confirms || key.is('t') || key.is('T')) confirm(wizard, kConsole);
  } else if (confirms) {
    confirm(wizard, effective_choice(wizard));
  } else if (moves_choice(key) && wizard.app.web_ui_address) {
    wizard.handoff_choice = effective_choice(wizard) == kWebUi ? kConsole : kWebUi;
  }
}

void handle_mouse(Wizard& wizard, const term::Mouse& mouse) {
  const auto option = clicked_index(mouse, wizard.choice_option_areas);
  if (!option || wizard.handoff_view != HandoffView::kChoice) return;
  const auto choice = static_cast<HandoffChoice>(*option);
  if (choice == kConsole || wizard.app.web_ui_address) confirm(wizard, choice);
}

}  // namespace tovak::tolvi::wizard::handoff
