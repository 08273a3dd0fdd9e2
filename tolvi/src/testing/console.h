// A whole console for unit tests: one mode's screens, a frame to read, and a korvend to script.
//
//   Console console(os_setup::make_screens);
//   console.korvend.reply("GET /api/system/api/v1/network-interfaces", R"({"interfaces":[]})");
//   console.enter(Stage::kOsSetup);
//   console.press(KeyCode::kEnter);
//   ASSERT_TRUE(console.await("No interfaces"));

#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/http/testing/testing.h"
#include "base/testing/testing.h"
#include "term/testing/canvas.h"
#include "tolvi/src/app/app.h"

namespace tovak::tolvi {

// A route is a method and a path without its query: "GET /api/status". Others answer 404.
class FakeKorvend {
 public:
  struct Request {
    std::string route;
    net::Query query;
    std::string body;
  };

  FakeKorvend();

  // Both replace the route's earlier answer.
  void reply(std::string route, std::string body, int status = 200);
  void serve(std::string route, http::Handler handler);
  // Answers the routes that have no answer of their own, in place of the 404.
  void serve_others(http::Handler handler);

  // In the order of their arrival.
  std::vector<Request> requests() const { return requests_.Get(); }
  std::vector<std::string> bodies(std::string_view route) const;

  std::string url() const { return server_.url(); }

 private:
  void handle(http::Request& request, http::ResponseWriter& reply);

  Guarded<std::map<std::string, http::Handler>> routes_;
  Guarded<http::Handler> others_;
  Guarded<std::vector<Request>> requests_;
  test::HttpServer server_;
};

// Every action is followed by a turn of the event loop, and so by a new frame. Time stands still
// but for advance().
class Console {
 public:
  // Every mode gets an instance of these screens.
  explicit Console(const ScreensFactory& screens, int width = 120, int height = 40,
                   term::TerminalMode mode = term::TerminalMode::kFullColor);
  // Each mode with its own screens.
  explicit Console(const Modes& modes, int width = 120, int height = 40,
                   term::TerminalMode mode = term::TerminalMode::kFullColor);

  HandlerContext& ctx() { return app_.context(); }
  AppState& state() { return ctx().app; }

  // As if korvend had reported this stage.
  void enter(Stage stage, bool is_appliance = true) { deliver(DaemonStatus{stage, is_appliance}); }
  void deliver(auto message) {
    ctx().post(std::move(message));
    turn();
  }

  void send(const term::Event& event);
  void press(term::Key key) { send(key); }
  void type(std::string_view text);
  void paste(std::string text) { send(term::Paste{std::move(text)}); }
  // On the first cell of the text. Ends the test if it is not shown.
  void click(std::string_view text, term::MouseKind kind = term::MouseKind::kDown);

  // Moves the clock, with one tick if that is due.
  void advance(Duration duration = 250ms);
  void turn();

  // These keep turning. A failure quotes the screen.
  testing::AssertionResult until(const std::function<bool()>& condition);
  testing::AssertionResult await(std::string_view text);
  // Until no task is left, so not while one sleeps or is kept waiting.
  testing::AssertionResult settle();

  FakeClock clock;
  FakeKorvend korvend;
  term::Canvas screen;

 private:
  App app_;
};

}  // namespace tovak::tolvi
