#include "tolvi/src/testing/console.h"

#include "base/text/text.h"

namespace tovak::tolvi {

FakeKorvend::FakeKorvend() : server_(std::bind_front(&FakeKorvend::handle, this)) {}

void FakeKorvend::reply(std::string route, std::string body, int status) {
  serve(std::move(route), [=](http::Request&, http::ResponseWriter& reply) {
    reply.Send(status, "application/json", body);
  });
}

void FakeKorvend::serve(std::string route, http::Handler handler) {
  routes_.Lock()->insert_or_assign(std::move(route), std::move(handler));
}

void FakeKorvend::serve_others(http::Handler handler) { *others_.Lock() = std::move(handler); }

std::vector<std::string> FakeKorvend::bodies(std::string_view route) const {
  std::vector<std::string> found;
  for (const Request& request : requests()) {
    if (request.route == route) found.push_back(request.body);
  }
  return found;
}

void FakeKorvend::handle(http::Request& request, http::ResponseWriter& reply) {
  Request seen{request.method + " " + request.path, request.query,
               request.body.ReadAll().value_or("")};
  request.body = seen.body;
  http::Handler handler = (*routes_.Lock())[seen.route];
  if (!handler) handler = *others_.Lock();
  requests_.Lock()->push_back(std::move(seen));
  if (!handler) return reply.NotFound();
  handler(request, reply);
}

Console::Console(const ScreensFactory& screens, int width, int height, term::TerminalMode mode)
    : Console(Modes{screens, screens, screens}, width, height, mode) {}

Console::Console(const Modes& modes, int width, int height, term::TerminalMode mode)
    : screen(width, height, mode), app_(ApiClient(korvend.url()), modes, clock) {}

void Console::send(const term::Event& event) {
  app_.handle_event(event);
  turn();
}

void Console::type(std::string_view text) {
  while (!text.empty()) {
    text::Rune typed = text::DecodeRune(text);
    text.remove_prefix(typed.size);
    press(typed.value);
  }
}

void Console::click(std::string_view text, term::MouseKind kind) {
  auto place = screen.find(text);
  if (!place)
    throw std::runtime_error(fmt::format("no \"{}\" to click in\n{}", text, screen.text()));
  send(term::Mouse{kind, term::MouseButton::kLeft, place->x, place->y});
}

void Console::advance(Duration duration) {
  clock.Advance(duration);
  app_.tick_if_due();
  turn();
}

void Console::turn() {
  app_.apply_messages();
  screen.reset(screen.area().width, screen.area().height);
  app_.render(screen);
}

testing::AssertionResult Console::until(const std::function<bool()>& condition) {
  bool met = test::Eventually([&] {
    turn();
    return condition();
  });
  return testing::AssertionResult(met) << "the screen shows\n" << screen.text();
}

testing::AssertionResult Console::await(std::string_view text) {
  return until([&] { return screen.shows(text); });
}

testing::AssertionResult Console::settle() {
  return until([&] { return ctx().idle(); });
}

}  // namespace tovak::tolvi
