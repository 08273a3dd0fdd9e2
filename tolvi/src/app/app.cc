/*
 * Turns queued messages, input events and the passing of time into state changes, then draws the
 * result. Keys, mouse and pasted text go straight to the dispatcher, while ticks are posted to the
 * same queue as other messages and so take effect at a later apply_messages. Drawing reads the
 * shared AppState from the top down, with the confetti and then the pointer last, so that they lie
 * over everything else.
 */
#include "tolvi/src/app/app.h"

#include "tolvi/src/app/file_import_modal.h"
#include "tolvi/src/ui/kit/kit.h"

namespace tovak::tolvi {
namespace {

using namespace ui;

constexpr int kMessagesPerTurn = 100;
constexpr Duration kTickPeriod = 250ms;
constexpr Duration kIdleLimit = 900s;
constexpr Duration kConfettiStep = 33ms;
constexpr int kHeaderHeight = 3;
constexpr int kBannerHeight = 3;

}  // namespace

App::App(ApiClient api, const Modes& modes, Clock& clock)
    : context_(std::move(api), clock),
      dispatcher_(context_, modes),
      last_tick_(clock.Monotonic()),
      last_input_(last_tick_) {}

void App::apply_messages() {
  for (int count = 0; count < kMessagesPerTurn; ++count) {
    auto message = context_.take_message();
    if (!message) return;
    dispatcher_.handle_message(*std::move(message));
  }
}

void App::handle_event(const Event& event) {
  // Keys, mouse and paste alike restart the idle count, in every mode.
  last_input_ = context_.clock.Monotonic();
  std::visit(Overloaded{
                 [&](Key key) { dispatcher_.handle_key(key); },
                 [&](const Mouse& mouse) { dispatcher_.handle_mouse(mouse); },
                 [&](const Paste& paste) { dispatcher_.paste_into_active_input(paste.text); },
             },
             event);
}

void App::tick_if_due() {
  Instant now = context_.clock.Monotonic();
  if (now - last_tick_ < kTickPeriod) return;
  // Set to now, not moved on by one period, so a long stall yields one tick and not a burst.
  last_tick_ = now;
  if (context_.app.mode == Stage::kOperation && now - last_input_ >= kIdleLimit) {
    context_.post(Idle{});
  }
  context_.post(Tick{});
}

void App::render(Buffer& frame) {
  AppState& state = context_.app;
  // Without an error the banner has no rows and the body starts at row 3; with one it starts at
  // row 6.
  auto [header, banner, body] =
      split_rows(frame.area(),
                 {Length(kHeaderHeight), Length(state.error_message ? kBannerHeight : 0), Min(1)});

  header_.render(frame, header, state, context_.clock.Now());
  if (state.error_message) render_alert(frame, banner, AlertKind::kError, *state.error_message);
  if (state.startup_loading) {
    render_loading_screen(frame, body, loading_animation_,
                          state.status_message.value_or("Loading..."), context_.clock.Monotonic());
  } else {
    dispatcher_.screens().render(frame, body);
    if (dispatcher_.importing_file()) render_file_import_modal(frame, state);
  }
  if (dispatcher_.screens().celebrating()) render_confetti(frame);
  render_pointer(frame);
}

void App::render_confetti(Buffer& frame) {
  Instant now = context_.clock.Monotonic();
  if (!confetti_) {
    confetti_ = confetti::System{confetti::spawn(frame.area().width)};
    confetti_moved_at_ = now;
  }
  confetti_->width = frame.area().width;
  confetti_->height = frame.area().height;
  // One step at most per frame: slow drawing slows the confetti down but never makes it jump.
  if (now - confetti_moved_at_ >= kConfettiStep) {
    confetti_->update();
    confetti_moved_at_ = now;
  }
  confetti::render(frame, frame.area(), *confetti_);
}

void App::render_pointer(Buffer& frame) const {
  const auto& pointer = context_.app.mouse_position;
  if (!pointer || frame.area().empty()) return;
  // The pointer may lie outside the frame: column 500 of 120 is drawn at 119. The check for an
  // empty frame keeps these bounds from being -1.
  frame.print(std::min(pointer->column, frame.area().width - 1),
              std::min(pointer->row, frame.area().height - 1), "▪",
              terminal_mode::mode() == TerminalMode::kLinuxVt ? kBlack : kWhite);
}

}  // namespace tovak::tolvi
