/*
 * Runs the console's turns on one thread: messages, quit check, drawing, input, tick. The wait for
 * terminal input is the pause of each turn, and the descriptor of the mouse client is passed along
 * to cut it short.
 */
#include "tolvi/src/app/event_loop.h"

#include "term/mode.h"
#include "tolvi/src/utils/gpm.h"

namespace tovak::tolvi {
namespace {

constexpr Duration kInputTimeout = 50ms;
constexpr Duration kGpmRetryDelay = 2s;

// The mouse of terminals that cannot report it themselves. Its daemon may start after us, or never.
class ConsoleMouse {
 public:
  int fd() const { return client_ ? client_->fd() : -1; }

  void deliver_to(App& app) {
    if (!client_ && !term::full_color()) connect_if_due(app.context().clock.Monotonic());
    if (!client_) return;
    while (auto mouse = client_->read_event()) app.handle_event(*mouse);
  }

 private:
  void connect_if_due(Instant now) {
    if (now < next_attempt_) return;
    // Set before the attempt, so a failed one also waits 2 seconds and not just one turn.
    next_attempt_ = now + kGpmRetryDelay;
    if (auto client = GpmClient::connect()) client_ = *std::move(client);
  }

  std::optional<GpmClient> client_;
  Instant next_attempt_;
};

}  // namespace

Result<> run(term::Terminal& terminal, App& app) {
  TRY(terminal.clear());
  for (ConsoleMouse console_mouse;;) {
    app.apply_messages();
    // Checked before drawing, so a quit among the messages shows no further frame.
    if (app.context().app.quit_requested) break;
    TRY(terminal.draw([&](term::Buffer& frame) { app.render(frame); }));

    const int wake[] = {console_mouse.fd()};
    if (auto event = TRY(terminal.read_event(kInputTimeout, wake))) app.handle_event(*event);
    console_mouse.deliver_to(app);
    app.tick_if_due();
  }
  (void)terminal.clear();
  return {};
}

}  // namespace tovak::tolvi
