/*
 * Runs the OS setup as a row of steps over one shared OsSetupState. Keys and clicks go first to
 * the current step through step_takes(), and what it does not take may move back or forward. A
 * forward move needs can_proceed(); kNetwork then starts a link check and kReview starts the
 * apply, and their replies come back through handle_message(). While state_.locked() holds, keys
 * and clicks are dropped.
 */
#include "tolvi/src/os_setup/screens.h"

#include "tolvi/src/framework/hit.h"
#include "tolvi/src/os_setup/apply.h"
#include "tolvi/src/os_setup/steps.h"
#include "tolvi/src/os_setup/view.h"

namespace tovak::tolvi::os_setup {
namespace {

using enum OsSetupStep;
using term::KeyCode;

// Returns true when the picker has used the key, so that it must not also change the step. In the
// list only kHandled counts, so Enter falls through and goes forward.
bool handle_picker_key(Picker& picker, term::Key key) {
  const KeyOutcome outcome = picker.handle_key(key);
  if (outcome == KeyOutcome::kFocusNext || outcome == KeyOutcome::kFocusPrev) {
    picker.list_focused = !picker.list_focused;
    return true;
  }
  if (picker.list_focused) return outcome == KeyOutcome::kHandled;
  // In the search field Enter moves to the list instead of leaving the step, and all keys but Esc
  // count as used: Backspace in an empty field must not go back.
  if (outcome == KeyOutcome::kActivate) picker.list_focused = true;
  return !key.is(KeyCode::kEsc);
}

class OsSetupScreens final : public Screens {
 public:
  explicit OsSetupScreens(HandlerContext& ctx) : ctx_(ctx) {}

  void on_enter() override {
    // Unlocks the review after a successful apply. The current step is kept, so the operator comes
    // back to where they were.
    state_.awaiting_stage = false;
    on_step_enter();
    ctx_.app.finish_loading();
  }

  // Clears the flags that a reply would have cleared; applying left set would keep the screens
  // locked.
  void abandon_requests() override {
    NetworkIfaceState& network = state_.network_iface;
    network.loading = network.checking = network.saving = false;
    state_.ipv4.busy = false;
    state_.applying = false;
  }

  void handle_message(ModeMessage sealed) override {
    using network_iface::handle_message;
    Overloaded apply{
        [&](InterfacesLoaded reply) { handle_message(state_.network_iface, std::move(reply)); },
        [&](InterfacesFailed reply) { handle_message(state_.network_iface, std::move(reply)); },
        [&](LinkChecked reply) { handle_message(ctx_, state_, std::move(reply)); },
        [&](InterfaceSaved reply) {
          // The handler says whether this save still counts. If the operator has gone to another
          // step meanwhile, that step must stay.
          if (handle_message(state_, std::move(reply))) next_step();
        },
        [&](DhcpAcquired reply) { ipv4::handle_message(state_.ipv4, std::move(reply)); },
        [&](ConnectivityChecked reply) { ipv4::handle_message(state_.ipv4, std::move(reply)); },
        [&](OsSetupApplied) {
          // Both flags change within one message, so locked() has no gap between the apply and the
          // next on_enter().
          state_.applying = false;
          state_.awaiting_stage = true;
        },
        [&](OsSetupApplyFailed failure) {
          state_.applying = false;
          ctx_.app.error_message = std::move(failure.error);
        },
    };
    std::visit(apply, sealed.open<Message>());
  }

  void handle_key(term::Key key) override {
    if (state_.locked() || step_takes(key)) return;
    if (key.is(KeyCode::kEsc) || key.is(KeyCode::kBackspace)) go_back();
    if (key.is(KeyCode::kEnter)) go_forward();
  }

  void handle_mouse(const term::Mouse& mouse) override {
    if (state_.locked() || step_takes(mouse)) return;
    if (clicked(mouse, state_.back_button_area)) go_back();
    if (clicked(mouse, state_.continue_button_area)) go_forward();
  }

  void paste_into_active_input(std::string_view text) override {
    // Pasted text is dropped on kNetwork, kIdentity and kReview.
    if (Picker* shown = picker()) shown->paste(text);
    if (state_.current_step == kNetworkConfig) ipv4::paste(state_.ipv4, text);
  }

  void render(term::Buffer& frame, term::Rect body) override {
    ui::render_os_setup(frame, body, state_, ctx_.app);
  }

 private:
  // Null unless the current step is one.
  Picker* picker() {
    if (state_.current_step == kLocalization) return &state_.localization;
    return state_.current_step == kKeyboard ? &state_.keyboard : nullptr;
  }

  bool step_takes(term::Key key) {
    switch (state_.current_step) {
      case kLocalization:
      case kKeyboard:
        // picker() is not null in these two cases.
        return handle_picker_key(*picker(), key);
      case kNetwork:
        return network_iface::handle_key(state_.network_iface, key);
      case kNetworkConfig:
        return ipv4::handle_key(ctx_, state_, key);
      case kIdentity:
        return identity::handle_key(state_.identity, key);
      case kReview:
        return false;
    }
    std::unreachable();
  }

  bool step_takes(const term::Mouse& mouse) {
    switch (state_.current_step) {
      case kLocalization:
      case kKeyboard:
        return picker()->handle_mouse(mouse);
      case kNetwork:
        return network_iface::handle_mouse(ctx_, state_.network_iface, mouse);
      case kNetworkConfig:
        return ipv4::handle_mouse(ctx_, state_.ipv4, mouse);
      case kIdentity:
        return identity::handle_mouse(state_.identity, mouse);
      case kReview:
        return false;
    }
    std::unreachable();
  }

  // Two steps are not left at once, but when vozida has answered.
  void go_forward() {
    if (!state_.can_proceed()) return;
    if (state_.current_step == kNetwork) {
      return network_iface::run_link_check(ctx_, state_.network_iface);
    }
    if (state_.current_step == kReview) return start_apply(ctx_, state_);
    on_step_leave_forward();
    next_step();
  }

  void go_back() {
    if (state_.current_step != kLocalization) move_by(-1);
  }

  void next_step() { move_by(1); }

  void move_by(int steps) {
    // No range check here: go_back() stops at kLocalization, and go_forward() returns at kReview
    // before it gets to next_step(). From kNetwork, 2 + 1 gives 3, kNetworkConfig.
    state_.current_step = OsSetupStep(std::to_underlying(state_.current_step) + steps);
    on_step_enter();
  }

  // Runs in both directions and from on_enter(), so coming back from the review masks the password
  // again.
  void on_step_enter() {
    if (state_.current_step == kNetwork) network_iface::on_enter(ctx_, state_.network_iface);
    if (state_.current_step == kIdentity) state_.identity.show_password = false;
  }

  // Loads the chosen layout at once, so that the password is typed with the layout it will be
  // asked for in.
  void on_step_leave_forward() {
    if (state_.current_step != kKeyboard) return;
    const auto code = state_.keyboard.selected_layout_code();
    if (!code) return;
    // The reply is ignored, so a failed load neither holds up the step nor shows an error.
    ctx_.spawn([body = json::Value{{"layout", *code}}](const Task& task) {
      (void)task.api.post(task, "/api/system/api/v1/keyboard/load", body);
    });
  }

  HandlerContext& ctx_;
  OsSetupState state_;
};

}  // namespace

std::unique_ptr<Screens> make_screens(HandlerContext& ctx) {
  return std::make_unique<OsSetupScreens>(ctx);
}

}  // namespace tovak::tolvi::os_setup
