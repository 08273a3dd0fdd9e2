/*
 * Drives a whole console against a fake korvend and a fake clock, and checks what is drawn,
 * requested and logged. Most tests put a Recorder in place of the real screens, so the log tells
 * what passed the dispatcher. Background tasks run beside the test, so a test first awaits a
 * timer, a text on the screen or a settled console, and only then checks. The last test uses the
 * real screens and feeds them broken answers and random input.
 */
#include <random>

#include "base/text/text.h"
#include "tolvi/src/handlers/file_import_modal.h"
#include "tolvi/src/handlers/startup.h"
#include "tolvi/src/operating/screens.h"
#include "tolvi/src/os_setup/screens.h"
#include "tolvi/src/testing/console.h"
#include "tolvi/src/wizard/screens.h"

namespace tovak::tolvi {
namespace {

using enum term::KeyCode;
using term::kControl;
using term::TerminalMode;
using testing::ElementsAre;
using testing::EndsWith;
using testing::IsEmpty;

constexpr char kStatus[] = "GET /api/status";
constexpr char kOsConfig[] = "GET /api/system/api/v1/config";
constexpr char kAddress[] = "GET /api/system/api/v1/network/current-address";
constexpr char kMedia[] = "GET /api/system/api/v1/media";

struct Loaded {
  std::string text;
};
struct Failed {
  std::string error;
};
using Message = std::variant<Loaded, Failed>;

// Seals for the wizard whatever mode is current, so the same message is foreign once another mode
// has been entered.
AppMessage to_message(Message message) { return ModeMessage(Stage::kTovakWizard, message); }

// Writes down what reaches it.
struct Recorder : Screens {
  Recorder(HandlerContext& ctx, std::vector<std::string>& log) : ctx(ctx), log(log) {}

  // Ends the startup loading at once; until then the loading screen is drawn in place of "body"
  // and input is held back.
  void on_enter() override { ctx.app.finish_loading(); }
  void abandon_requests() override { log.push_back("abandon"); }
  void handle_message(ModeMessage sealed) override {
    log.push_back(std::visit(Overloaded{[](Loaded loaded) { return loaded.text; },
                                        [](Failed failed) { return failed.error; }},
                             sealed.open<Message>()));
  }
  void handle_key(term::Key) override { log.push_back("key"); }
  void handle_mouse(const term::Mouse&) override { log.push_back("mouse"); }
  void paste_into_active_input(std::string_view text) override { log.emplace_back(text); }
  void render(term::Buffer& frame, term::Rect body) override {
    frame.print(body.x, body.y, "body");
  }

  HandlerContext& ctx;
  std::vector<std::string>& log;
};

struct AppTest : testing::Test {
  explicit AppTest(int width = 120, int height = 24)
      : console([this](HandlerContext& ctx) { return std::make_unique<Recorder>(ctx, log); }, width,
                height, TerminalMode::kBasic) {}

  // Lets the sleeping task wake, without a tick.
  void pass(Duration delay) {
    // The timer has to exist before the clock moves. Otherwise the task would count its delay from
    // the later time and sleep on.
    ASSERT_TRUE(console.clock.AwaitTimer(delay));
    console.clock.Advance(delay);
  }

  // Declared before the console, whose recorders hold a reference to it, so that it is destroyed
  // after them. The two references below need the console to be built first.
  std::vector<std::string> log;
  Console console;
  FakeKorvend& korvend = console.korvend;
  AppState& state = console.state();
};

TEST_F(AppTest, WaitsForVozidaBeforeShowingTheDashboard) {
  korvend.reply(kStatus, R"({"stage":"operation","deployment_mode":"appliance"})");
  korvend.reply(kOsConfig, "vozida unavailable: no socket", 502);
  handlers::init(console.ctx());
  ASSERT_TRUE(console.await("Loading..."));
  pass(3s);
  ASSERT_TRUE(console.await("Waiting for Vozida..."));
  EXPECT_THAT(log, ElementsAre("abandon", "abandon", "abandon"));

  // Comes while a re-check is already waiting out its 2 seconds, and must not start another. The
  // two status requests counted below are the first one and that single re-check.
  console.deliver(ServiceUnavailable{UnavailableService::kKorvend});
  // Unlike the 502 above, a 500 does not hold the loading screen: the dashboard opens.
  korvend.reply(kOsConfig, "other failures are the dashboard's to show", 500);
  pass(2s);
  ASSERT_TRUE(console.await("body"));
  ASSERT_TRUE(console.settle());
  EXPECT_EQ(state.mode, Stage::kOperation);
  EXPECT_EQ(korvend.bodies(kStatus).size(), 2u) << "one re-check at a time";
}

TEST_F(AppTest, ShowsNonsenseAsAnErrorAndRetriesLater) {
  korvend.reply(kStatus, "<html>");
  handlers::init(console.ctx());
  pass(3s);
  ASSERT_TRUE(console.await(
      "Failed to reach Korvend: Received invalid data from the server. Retrying in 30 seconds."));

  korvend.reply(kStatus, R"({"stage":"os_setup"})");
  pass(30s);
  ASSERT_TRUE(console.await("Loading..."));
  // The retry sleeps its 3 seconds anew, so the clock has to be moved a second time.
  pass(3s);
  ASSERT_TRUE(console.await("Tovak Launcher - OS Setup"));
  EXPECT_EQ(state.error_message, std::nullopt);
}

TEST_F(AppTest, AMissingServiceTakesOverOnlyWhileLoading) {
  const std::string unreachable = "Unable to reach the Korvend..";
  console.deliver(Failed{unreachable});
  EXPECT_TRUE(console.screen.shows("Waiting for Korvend..."));

  console.enter(Stage::kTovakWizard);
  // Drops what was logged during loading, so that the check below sees only what arrives in the
  // wizard.
  log.clear();
  console.deliver(Failed{unreachable});
  console.deliver(ServiceUnavailable{UnavailableService::kVozida});
  console.deliver(ShowError{unreachable});
  // Of the three, only the mode's own message gets through to the screens.
  EXPECT_THAT(log, ElementsAre(unreachable));
  // Header rows 0 to 2 and banner rows 3 to 5 put the body at 6. The click below removes the
  // error, and the body moves up to 3.
  EXPECT_EQ(console.screen.find("body")->y, 6);

  console.click("body");
  EXPECT_EQ(console.screen.find("body")->y, 3);
}

TEST_F(AppTest, OnlyControlCActsBehindTheLoadingScreen) {
  console.press(kDown);
  console.paste("text");
  console.send(term::Mouse{term::MouseKind::kDown, term::MouseButton::kLeft, 500, 5});
  // With Alt held as well this is a different key, and must not quit.
  console.press({U'c', kControl | term::kAlt});
  EXPECT_THAT(log, IsEmpty());
  // Column 500 lies beyond the 120 columns, so the pointer is drawn in the last one, 119. It shows
  // over the loading screen too.
  EXPECT_EQ(console.screen.find("▪"), term::Rect(119, 5, 1, 1));
  EXPECT_FALSE(state.quit_requested);

  console.press({U'c', kControl});
  EXPECT_TRUE(state.quit_requested);
}

TEST_F(AppTest, OnlyAnIdleDashboardEnds) {
  console.enter(Stage::kTovakWizard);
  // Far past the 900 seconds, but the limit holds for the dashboard alone.
  console.advance(2000s);
  // Restarts the idle count. Without it the dashboard would begin with 2000 idle seconds and end
  // at its first tick.
  console.press(kDown);
  console.enter(Stage::kOperation);
  console.advance(899s);
  EXPECT_FALSE(state.quit_requested);
  console.advance(1s);
  EXPECT_TRUE(state.quit_requested);
}

TEST_F(AppTest, DropsTheMessagesOfACancelledTaskAndOfAnotherMode) {
  console.enter(Stage::kTovakWizard);
  std::atomic<bool> posted = false;
  TaskHandle stale = console.ctx().spawn([&](const Task& task) {
    task.post(Loaded{"stale"});
    posted = true;
  });
  // Makes sure that the message is posted before the cancel, so that the test covers one that is
  // already waiting and not one that was never sent.
  ASSERT_TRUE(test::Eventually([&] { return posted.load(); }));
  stale.Cancel();
  // No answer is set up for this path, so the request fails with "Resource not found.", the one
  // entry expected in the log.
  console.ctx().request<Loaded, Failed>(
      [](const Task& t) { return t.api.get<std::string>(t, "/"); });
  ASSERT_TRUE(console.settle());

  console.enter(Stage::kOperation);
  // Sealed for the wizard but delivered in the dashboard, so it must not reach the recorder.
  console.deliver(Loaded{"late"});
  EXPECT_THAT(log, ElementsAre("Resource not found."));
}

TEST_F(AppTest, AFloodIsAppliedOverSeveralTurnsAndHoldsNobodyUp) {
  console.enter(Stage::kTovakWizard);
  console.ctx().spawn([](const Task& task) {
    while (!task.Done()) task.post(Tick{});
  });
  // With the address known, ticks have no reason to ask korvend for it.
  state.web_ui_address = "known";
  // More than the 100 messages that one turn applies: the first turn leaves 50 for the second.
  for (int i = 0; i < 150; ++i) console.ctx().post(Loaded{});
  console.turn();
  EXPECT_EQ(log.size(), 100u);
  console.turn();
  EXPECT_EQ(log.size(), 150u);
}

TEST_F(AppTest, AsksForTheWebAddressUntilKnownAndAgainWhenForgotten) {
  // Returns the number of address requests since the start of the test, not those of this step
  // alone. Settling first lets a request that the tick began arrive and be counted.
  auto tick_after = [&](Duration delay) {
    console.advance(delay);
    EXPECT_TRUE(console.settle());
    return korvend.bodies(kAddress).size();
  };
  console.enter(Stage::kOsSetup);
  EXPECT_EQ(tick_after(1s), 0u);
  console.enter(Stage::kOperation);
  EXPECT_EQ(tick_after(1s), 1u);
  // The first request failed for want of an answer. It is repeated after 5 seconds, not at each
  // tick: 4 seconds on there is still one, and the next second brings the second.
  EXPECT_EQ(tick_after(4s), 1u);
  EXPECT_THAT(state.web_ui_ssh_tunnel_command(), EndsWith("@<appliance-ip>"));

  korvend.reply(kAddress, R"({"address":"10.0.0.5/24"})");
  korvend.reply(kOsConfig,
                R"({"keyboard":{},"network":{},"dns":{},"ntp":{},"proxy":{},"ssh":{"port":2200},
      "timezone":"Asia/Kolkata","firewall":{"restrict_web_ui":true}})");
  EXPECT_EQ(tick_after(1s), 2u);
  // Once the address is known, the asking stops.
  EXPECT_EQ(tick_after(10s), 2u);
  // Kolkata is 5:30 ahead of UTC, so the fake wall clock stands within the first minute after
  // midnight UTC. The restricted web UI is what adds the tunnel remark.
  EXPECT_THAT(console.screen.row(1), EndsWith("5:30 AM | WEB UI: 10.0.0.5 (SSH tunnel)"));
  EXPECT_EQ(state.web_ui_ssh_tunnel_command(),
            "ssh -p 2200 -N -L 8080:localhost:8080 tovak-admin@10.0.0.5");

  korvend.reply(kAddress, R"({"address":"10.0.0.6/24"})");
  state.forget_web_ui_address();
  // One tick period is enough here: forgetting the address does not wait out the 5 seconds between
  // retries.
  EXPECT_EQ(tick_after(250ms), 3u);
  EXPECT_EQ(state.web_ui_host(), "10.0.0.6");
}

struct FileImportTest : AppTest {
  FileImportTest() : AppTest(80, 24) {
    // The disc does not say that it is available, so it can't be opened. The label of the stick
    // carries an escape sequence, to see what the screen makes of it.
    korvend.reply(kMedia, R"({"media":[{"id":"sr0","display_name":"Disc"},
        {"id":"sdb1","display_name":"Stick","available":true,"label":"K\u001b[2JEYS"}]})");
    json::Value files;
    // More files than the list has rows, so that it must scroll. Their 1536 bytes are shown
    // rounded down, as 1 KB.
    for (int i = 0; i < 30; ++i)
      files.push_back({{"path", fmt::format("f{:02}.pem", i)}, {"size", 1536}});
    korvend.reply(fmt::format("{}/sdb1/files", kMedia), json::Dump({{"files", files}}));
    console.enter(Stage::kTovakWizard);
    file_import::open_modal(console.ctx());
  }

  void serve_file(const std::string& content) {
    korvend.reply(kRead, json::Dump({{"content", content}}));
  }

  static constexpr char kRead[] = "POST /api/system/api/v1/media/sdb1/read";
};

TEST_F(FileImportTest, PastesTheChosenFileUnchanged) {
  // The escape sequence and the CRLF line ends must arrive in the paste byte for byte, whatever
  // the preview does to show them.
  const std::string content =
      "\x1b[31m" + text::Repeat("a line that is long enough to wrap in the preview's box\r\n", 9) +
      "END";
  serve_file(content);
  // The ESC character is not drawn, and the rest of the sequence stays as plain text.
  ASSERT_TRUE(console.await("K[2JEYS"));
  // The click must not open the unavailable disc; Down then goes on to the stick.
  console.click("Disc");
  console.press(kDown);
  console.press(kEnter);
  ASSERT_TRUE(console.await("f10.pem"));
  EXPECT_TRUE(console.screen.shows("Select File > Stick") && console.screen.shows("1 KB"));
  // Eleven rows fit at this size, f00 to f10.
  EXPECT_FALSE(console.screen.shows("f11.pem"));

  // Up from the first file wraps round to the last, f29. The eleven rows then show f19 to f29, so
  // the click below hits the top one.
  console.press(kUp);
  console.click("f19.pem");
  ASSERT_TRUE(console.await("Preview File Content"));
  EXPECT_THAT(korvend.bodies(kRead), ElementsAre(R"({"path":"f19.pem"})"));
  for (int i = 0; i < 30; ++i) console.press(kDown);
  EXPECT_TRUE(console.screen.shows("END"));
  // A single Up has to leave the end. Had the presses beyond it been counted, the preview would
  // still stand there.
  console.press(kUp);
  EXPECT_FALSE(console.screen.shows("END"));

  console.press(kEnter);
  EXPECT_THAT(log, ElementsAre(content));
  EXPECT_FALSE(state.file_import.is_open);
}

TEST_F(FileImportTest, AFailedReadCanBeTriedAgainOrLeft) {
  korvend.reply(kRead, R"({"error":"file too large"})", 400);
  ASSERT_TRUE(console.await("Stick"));
  console.click("Stick");
  ASSERT_TRUE(console.await("f00.pem"));
  console.press(kEnter);
  ASSERT_TRUE(console.await("x file too large"));

  serve_file("text");
  // The selection outlives the error, so Enter reads the same file again.
  console.press(kEnter);
  ASSERT_TRUE(console.await("Preview File Content"));
  // Each Esc goes back one step: from the preview to the files, to the devices, and out of the
  // dialog.
  for (const char* pane : {"Select File", "Select Media Device", "body"}) {
    console.press(kEsc);
    EXPECT_TRUE(console.screen.shows(pane)) << pane;
  }
  EXPECT_FALSE(state.file_import.is_open);
  EXPECT_THAT(log, IsEmpty());
}

TEST_F(FileImportTest, OnlyEscActsWhileLoading) {
  ASSERT_TRUE(console.await("Stick"));
  // Holds the answer back until the request itself ends, so the dialog stays in its loading state.
  korvend.serve(kMedia, [](http::Request& request, http::ResponseWriter&) { request.ctx.Wait(); });
  console.type("r");
  // Counting one column for the spinner, the line is 12 wide and starts at column 34 of 80, which
  // puts its text at 35.
  EXPECT_EQ(console.screen.find(" Loading..."), term::Rect(35, 11, 11, 1));
  console.press(kBackspace);
  EXPECT_TRUE(state.file_import.is_open);
  console.press(kEsc);
  EXPECT_FALSE(state.file_import.is_open);
}

TEST_F(FileImportTest, DrawsAtEverySize) {
  ASSERT_TRUE(console.await("Stick"));
  state.error_message = "banner";
  state.mouse_position = term::Mouse{};
  state.file_import.files.items = {{"a"}};
  state.file_import.content = "text";
  for (auto stage :
       {FileImportStage::kMediaList, FileImportStage::kFileList, FileImportStage::kPreview}) {
    state.file_import.stage = stage;
    // From an empty screen up to 46 by 23. A recorded row that is not empty must lie wholly on the
    // screen.
    for (int size = 0; size < 24; ++size) {
      console.screen.reset(size * 2, size);
      console.turn();
      for (term::Rect row : state.file_import.row_areas) {
        EXPECT_EQ(row.intersect(console.screen.area()), row);
      }
    }
  }
}

namespace nonsense {

// What a confused or hostile korvend might answer, to any route.
struct Answer {
  int status;
  std::string body;
};
// Empty, not JSON, JSON of the wrong shape or with fields of the wrong type, a broken event
// stream, bytes that are not UTF-8, and a missing service.
const Answer kAnswers[] = {
    {200, ""},
    {200, "<html>"},
    {200, "null"},
    {200, "{}"},
    {200, "[]"},
    {200, R"({"error":7,"errors":[null,"x: y"],"stage":"operation","available":-1})"},
    {200, "data: {}\n\nevent: error\ndata: [\n\n"},
    {500, "\x1b[2J\xff"},
    {502, "vozida unavailable: gone"},
};

// Mostly onwards, now and then anything else.
const term::Key kKeys[] = {
    kEnter, kEnter,  kEnter, kEnter,     kDown,           kDown,    kTab, kRight, kEnter,
    kEnter, U' ',    kEsc,   kUp,        kLeft,           kBackTab, U'a', U'7',   U'.',
    kF7,    kDelete, kHome,  kBackspace, {U'u', kControl}};

}  // namespace nonsense

// Whatever korvend answers and whatever the operator does meanwhile, the console stays up.
TEST(Nonsense, FromKorvendNeverBringsTheConsoleDown) {
  // A fixed seed repeats the same choices in each run, though the answers still arrive in their
  // own time.
  std::mt19937 random(16);
  const Modes modes{os_setup::make_screens, wizard::make_screens, operating::make_screens};
  for (Stage stage : {Stage::kOsSetup, Stage::kTovakWizard, Stage::kOperation}) {
    for (const nonsense::Answer& answer : nonsense::kAnswers) {
      SCOPED_TRACE(fmt::format("stage {}, answer {} {:?}", std::to_underlying(stage), answer.status,
                               answer.body));
      // A fresh console for each pair, so that a failure belongs to the stage and answer named in
      // the trace.
      Console console(modes, 80, 24);
      console.korvend.serve_others([&](http::Request&, http::ResponseWriter& reply) {
        reply.Send(answer.status, "application/json", answer.body);
      });
      console.enter(stage);
      for (int step = 0; step < 150; ++step) {
        // A quarter of the steps move the clock, a quarter click, and half press a key.
        switch (random() % 4) {
          case 0:
            console.advance(std::chrono::milliseconds(random() % 5000));
            break;
          case 1:
            console.send(term::Mouse{term::MouseKind::kDown, term::MouseButton::kLeft,
                                     static_cast<int>(random() % 80),
                                     static_cast<int>(random() % 24)});
            break;
          default:
            console.press(nonsense::kKeys[random() % std::size(nonsense::kKeys)]);
        }
        if (step % 10 == 0) std::this_thread::sleep_for(2ms);  // Lets the answers arrive.
        console.turn();
      }
      // Neither Ctrl+C nor idling can be the cause of a quit: kKeys lacks the first, and 150 steps
      // of at most 4999 ms stay under 750 seconds, short of the limit of 900.
      EXPECT_FALSE(console.state().quit_requested);
      EXPECT_TRUE(console.screen.shows("Tovak")) << console.screen.text();
    }
  }
}

}  // namespace
}  // namespace tovak::tolvi
