#include "tolvi/src/wizard/screens.h"

#include "base/text/text.h"
#include "tolvi/src/framework/hit.h"
#include "tolvi/src/wizard/certificates/step.h"
#include "tolvi/src/wizard/component/step.h"
#include "tolvi/src/wizard/configuration/step.h"
#include "tolvi/src/wizard/frame.h"
#include "tolvi/src/wizard/handoff/handoff.h"
#include "tolvi/src/wizard/launch/step.h"
#include "tolvi/src/wizard/network/step.h"
#include "tolvi/src/wizard/resume.h"

namespace tovak::tolvi::wizard {
namespace {

using term::KeyCode;

void route(Wizard& wizard, auto message) {
  using certificates::handle_message, component::handle_message, configuration::handle_message,
      launch::handle_message, network::handle_message, resume::handle_message;
  handle_message(wizard, std::move(message));
}

class WizardScreens final : public Screens {
 public:
  explicit WizardScreens(HandlerContext& ctx) : wizard_(ctx) {}

  void on_enter() override {
    handoff::offer(wizard_);
    resume::load_tovak_wizard_state(wizard_);
  }

  void abandon_requests() override { wizard_.end_requests(); }

  void on_tick() override {
    if (wizard_.handoff_view == HandoffView::kMonitor) handoff::on_tick(wizard_);
  }

  void handle_message(ModeMessage sealed) override {
    std::visit([&](auto message) { route(wizard_, std::move(message)); }, sealed.open<Message>());
  }

  void handle_key(term::Key key) override {
    if (handing_off()) return handoff::handle_key(wizard_, key);
    if (wizard_.step().handle_key(wizard_, key)) return;
    if (key.is(KeyCode::kEsc) || key.is(KeyCode::kBackspace)) wizard_.go_back();
    if (key.is(KeyCode::kEnter)) wizard_.go_forward();
  }

  void handle_mouse(const term::Mouse& mouse) override {
    if (!wizard_.fits_terminal) return;
    if (handing_off()) return handoff::handle_mouse(wizard_, mouse);
    if (wizard_.step().handle_mouse(wizard_, mouse)) return;
    if (clicked(mouse, wizard_.back_button_area)) wizard_.go_back();
    if (clicked(mouse, wizard_.forward_button_area)) wizard_.go_forward();
  }

  void paste_into_active_input(std::string_view text) override {
    const Step& step = wizard_.step();
    TextInput* input = step.active_input && !handing_off() ? step.active_input(wizard_) : nullptr;
    if (!input) return;
    // A line is usually copied with its end, which would become an unseen part of the value.
    if (!input->multiline) text = text::TrimRight(text, "\r\n");
    if (input->insert_str(text)) step.on_edit(wizard_);
  }

  void render(term::Buffer& frame, term::Rect body) override {
    render_wizard(frame, body, wizard_);
  }

  bool celebrating() const override { return wizard_.launch.phase == LaunchPhase::kSucceeded; }

 private:
  bool handing_off() const { return wizard_.handoff_view != HandoffView::kOff; }

  Wizard wizard_;
};

}  // namespace

std::unique_ptr<Screens> make_screens(HandlerContext& ctx) {
  return std::make_unique<WizardScreens>(ctx);
}

}  // namespace tovak::tolvi::wizard
