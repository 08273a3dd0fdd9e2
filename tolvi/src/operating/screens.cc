#include "tolvi/src/operating/screens.h"

#include "tolvi/src/operating/messages.h"

namespace tovak::tolvi::operating {
namespace {

class OperatingScreens final : public Screens {
 public:
  explicit OperatingScreens(HandlerContext& ctx) : ctx_(ctx) {}

  void on_enter() override { ctx_.app.finish_loading(); }
  void handle_message(ModeMessage sealed) override {
    std::visit(Overloaded{[](std::monostate) {}}, sealed.open<Message>());
  }
  void handle_key(term::Key) override {}
  void handle_mouse(const term::Mouse&) override {}
  void render(term::Buffer&, term::Rect) override {}

 private:
  HandlerContext& ctx_;
};

}  // namespace

std::unique_ptr<Screens> make_screens(HandlerContext& ctx) {
  return std::make_unique<OperatingScreens>(ctx);
}

}  // namespace tovak::tolvi::operating
