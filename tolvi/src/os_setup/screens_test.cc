/*
 * Drives the OS setup through its keys, clicks and screen text against canned HTTP replies, and
 * then checks two builders directly. The fixture registers a good answer for the common routes,
 * and a test replaces the one it wants to fail or delay. The go_to_ helpers build on each other,
 * each walking one or two steps further. Tests of late replies call hold(), act while the request
 * hangs, and then call release().
 */
#include "tolvi/src/os_setup/screens.h"

#include <gmock/gmock.h>

#include "base/crypto/secret.h"
#include "tolvi/src/os_setup/apply.h"
#include "tolvi/src/os_setup/messages.h"
#include "tolvi/src/os_setup/steps.h"
#include "tolvi/src/testing/console.h"

namespace tovak::tolvi::os_setup {
namespace {

using enum term::KeyCode;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

// The space at the end counts: the password has 14 characters, and "correct horse" with 13 is long
// enough but does not match it.
constexpr std::string_view kPassword = "correct horse ";
// The firewall setting is no question of the setup, yet the record test expects it in the
// configuration that is written back.
constexpr std::string_view kStoredConfig =
    R"({"keyboard":{},"network":{},"dns":{},"ntp":{},"proxy":{},"firewall":{"restrict_web_ui":true}})";

std::string route(std::string_view method, std::string_view path) {
  return fmt::format("{} /api/system/api/v1/{}", method, path);
}

// On the smallest common terminal. A reply put on `hold` arrives after whatever the test does
// before `release`.
class OsSetup : public testing::Test, public Console {
 protected:
  OsSetup() : Console(make_screens, 80, 24) {
    // eth1 has no MAC address, so its row shows the bare name.
    answer("GET", "network-interfaces",
           R"({"interfaces":[{"name":"eth0","mac":"52:54:00:12:34:56"},{"name":"eth1"}]})");
    answer("POST", "network-interfaces/link-check", R"({"ok":true})");
    answer("POST", "network/dhcp-acquire",
           R"({"ip":"10.1.0.7/16","gateway":"10.1.0.1","dns":["9.9.9.9","1.1.1.1"]})");
    // There is no gateway entry, so the gateway row is red in tests that keep this answer. The
    // test still counts as passed.
    answer("POST", "connectivity/check", R"({"link":{"ok":true,"message":"1 Gb/s"}})");
    for (auto path : {"config/network", "config/dns", "config/proxy"}) answer("PATCH", path, "{}");
    for (auto path : {"apply", "os-setup/complete"}) answer("POST", path, "");
    for (auto method : {"GET", "PUT"}) answer(method, "config", kStoredConfig);
    enter(Stage::kOsSetup);
  }
  // Lets go of a handler that still waits when a test ends before release().
  ~OsSetup() override { gate_.Cancel(); }

  void answer(std::string_view method, std::string_view path, std::string_view body,
              int status = 200) {
    korvend.reply(route(method, path), std::string(body), status);
  }
  // One gate serves all holds of a test. Once release() has opened it, it stays open, and later
  // requests to a held route are answered at once.
  void hold(std::string_view method, std::string_view path, std::string body) {
    korvend.serve(route(method, path), [gate = gate_, body](auto&, http::ResponseWriter& reply) {
      gate.Wait();
      reply.Send(200, "application/json", body);
    });
  }
  void release() {
    gate_.Cancel();
    ASSERT_TRUE(settle());
  }
  std::vector<std::string> sent(std::string_view method, std::string_view path) {
    return korvend.bodies(route(method, path));
  }

  void keys(std::initializer_list<term::Key> list) {
    for (term::Key key : list) press(key);
  }
  void fill(std::initializer_list<std::string_view> texts) {
    for (std::string_view text : texts) {
      type(text);
      press(kEnter);
    }
  }
  // For an Enter that starts requests. A failed ASSERT_TRUE leaves only this helper, so the
  // calling test runs on.
  void confirm() {
    press(kEnter);
    ASSERT_TRUE(settle());
  }

  // The second Enter leaves the keyboard step, which loads the layout and fetches the interfaces,
  // hence the wait.
  void go_to_network() {
    press(kEnter);
    confirm();
  }
  // This Enter runs the link check and the save, and the step changes only after both.
  void go_to_network_config() {
    go_to_network();
    confirm();
  }
  // The first Enter runs the DHCP test, the second leaves the step with the test passed.
  void go_to_identity() {
    go_to_network_config();
    confirm();
    press(kEnter);
  }
  // Down picks the static card and Enter moves to its first input. Each text ends with Enter, and
  // the one after the proxy starts the test, which may still be running on return.
  void start_static_test(std::string_view mask = "255.255.252.0") {
    keys({kDown, kEnter});
    fill({"192.168.100.200", mask, "192.168.100.1", "8.8.4.4", "http://proxy:3128"});
  }

 private:
  CancelContext gate_ = Context().WithCancel();
};

// Macros rather than functions, so that a failure is reported at the line of the test.
#define EXPECT_SHOWN(text_) EXPECT_THAT(screen.text(), HasSubstr(text_))
#define EXPECT_HIDDEN(text_) EXPECT_THAT(screen.text(), Not(HasSubstr(text_)))

TEST_F(OsSetup, StaticAnswersBecomeTheRecordAndAreAppliedOnce) {
  // Tab goes to the search field. The Enter after "berlin" returns to the list, and the Enter
  // after the empty text leaves the step.
  press(kTab);
  fill({"berlin", ""});
  keys({kDown, kDown});
  confirm();
  EXPECT_THAT(sent("POST", "keyboard/load"), ElementsAre(R"({"layout":"de"})"));
  EXPECT_SHOWN("eth0 (52:54:00:12:34:56)");
  // One step up from eth0, the first of two rows, lands on eth1, which the record names below.
  press(U'k');
  confirm();

  start_static_test();
  ASSERT_TRUE(await("[✓] Interface Link Check  1 Gb/s"));
  EXPECT_SHOWN("[✗] Gateway Reachability Check  Gateway check failed");
  EXPECT_SHOWN("192.168.100.200");
  EXPECT_THAT(sent("PATCH", "config/dns"), ElementsAre(R"({"servers":["8.8.4.4"]})"));
  press(kEnter);
  // The hostname input does not accept the underscore or the space, so "edge_ 1" becomes "edge1".
  fill({"edge_ 1", kPassword, kPassword});
  EXPECT_SHOWN("http://proxy:3128");
  // The summary shows eight marks for the 14 characters, so it does not give the length away.
  EXPECT_SHOWN("••••••••");

  press(kEnter);
  // Esc comes while the apply is running and must be dropped.
  press(kEsc);
  ASSERT_TRUE(until([&] { return state().startup_loading; }));
  ASSERT_THAT(sent("PUT", "config"), SizeIs(1));
  auto record = json::Parse(sent("PUT", "config")[0]).value();
  // The hash is checked by matching and then erased, so that the rest can be compared as a whole.
  EXPECT_TRUE(crypto::PasswordMatches(kPassword, record.value("admin_password_hash", "")));
  record.erase("admin_password_hash");
  EXPECT_EQ(record, json::Parse(R"({
    "keyboard":{"layout":"de","variant":"de"}, "hostname":"edge1",
    "network":{"interface":"eth1","mode":"static","address":"192.168.100.200/22",
               "gateway":"192.168.100.1"},
    "dns":{"servers":["8.8.4.4"],"search_domains":[]}, "timezone":"Europe/Berlin",
    "ntp":{"enabled":false,"servers":[]},
    "proxy":{"enabled":true,"http":"http://proxy:3128","https":"http://proxy:3128","no_proxy":""},
    "ssh":{"port":0}, "firewall":{"restrict_web_ui":true},
    "snmp":{"enabled":false,"allowed_sources":[],"username":"","provisioned_user":""},
    "apk_mirror":"", "admin_username":"tovak-admin", "os_setup_complete":false})")
                        .value());
  for (const auto& request : korvend.requests()) EXPECT_THAT(request.body, Not(HasSubstr("horse")));
}

TEST_F(OsSetup, DhcpSendsTheLeaseAndNoProxyAndAFailedApplyCanBeRepeated) {
  go_to_network_config();
  keys({kTab, kBackTab, kTab});
  // Leaves a proxy in the static form, which the DHCP record must not take over.
  click("Proxy URL");
  paste("http://left-over:1");
  click("DHCP (Automatic)");
  ASSERT_TRUE(await("1 Gb/s"));
  EXPECT_SHOWN("Acquired: 10.1.0.7/16 | DNS: 9.9.9.9");
  click("Continue →");
  fill({"edge", kPassword, kPassword});
  // The form had no mask; this one comes from the /16 of the lease.
  EXPECT_SHOWN("255.255.0.0");
  EXPECT_HIDDEN("Proxy URL");

  answer("POST", "apply", R"({"error":"disk is full"})", 500);
  confirm();
  EXPECT_SHOWN("disk is full");
  EXPECT_SHOWN("edge");
  // The setup must not be reported complete after a failed apply, and the review is open again for
  // another try.
  EXPECT_THAT(sent("POST", "os-setup/complete"), IsEmpty());
  const auto record = json::ReadStrict<OsConfig>(sent("PUT", "config").at(0)).value();
  EXPECT_EQ(record.network.address, "10.1.0.7/16");
  EXPECT_THAT(record.dns.servers, ElementsAre("9.9.9.9", "1.1.1.1"));
  EXPECT_FALSE(record.proxy.enabled);

  // The border sign after the label picks the button, since the subtitle of the step also contains
  // "Apply Configuration".
  click("Apply Configuration │");
  ASSERT_TRUE(settle());
  EXPECT_THAT(sent("PUT", "config"), SizeIs(2));
}

// After success the review must stay locked, or a second apply could start. Entering the stage
// anew unlocks it and still shows the review, as the step is kept.
TEST_F(OsSetup, ReviewIsDeafFromSuccessUntilTheNextStage) {
  go_to_identity();
  fill({"edge", kPassword, kPassword});
  deliver(OsSetupApplied{});
  keys({kEnter, kEsc});
  click("← Back");
  EXPECT_TRUE(ctx().idle());
  EXPECT_SHOWN("Applying configuration...");
  enter(Stage::kOsSetup);
  EXPECT_SHOWN("Admin Password");
}

TEST_F(OsSetup, AnEmptySearchResultIsNoDeadEnd) {
  // "#" matches no timezone. Two Tabs go to the empty list and back, the first Backspace removes
  // the "#", and the second meets an empty field.
  keys({kTab, U'#', kTab, kTab, kBackspace, kBackspace});
  EXPECT_SHOWN("Africa/Cairo");
}

TEST_F(OsSetup, TheLayoutIsLoadedOnlyOnTheWayForward) {
  answer("POST", "keyboard/load", R"({"error":"no such keymap"})", 500);
  // Reaches the keyboard step, goes back and reaches it again. None of these moves leaves it
  // forward, so nothing may be sent.
  keys({kEnter, kEsc, kEnter});
  ASSERT_TRUE(settle());
  EXPECT_THAT(sent("POST", "keyboard/load"), IsEmpty());
  confirm();
  EXPECT_THAT(sent("POST", "keyboard/load"), ElementsAre(R"({"layout":"us"})"));
  EXPECT_SHOWN("Network Interface");
  EXPECT_HIDDEN("keymap");
}

TEST_F(OsSetup, AFailedOrEmptyInterfaceListIsFetchedAgain) {
  answer("GET", "network-interfaces", R"({"error":"no netlink"})", 500);
  go_to_network();
  EXPECT_SHOWN("no netlink");
  // A null list is read as an empty one. The old error must be gone, and the last Enter finds no
  // interface to go on with.
  answer("GET", "network-interfaces", R"({"interfaces":null})");
  press(kEsc);
  confirm();
  confirm();
  EXPECT_SHOWN("No network interfaces found.");
  EXPECT_HIDDEN("✗");
  EXPECT_HIDDEN("Continue →");
}

// The first Enter, within go_to_network_config(), only shows the warning. The next one saves, and
// the one after it arrives during the held save and must not send another. The dots of "No
// carrier.." are cut before the sentence gets its own.
TEST_F(OsSetup, ADeadLinkIsSavedOnceOnTheSecondEnter) {
  answer("POST", "network-interfaces/link-check", R"({"ok":false,"error":"No carrier.."})");
  go_to_network_config();
  EXPECT_SHOWN("No carrier. Press Enter to continue anyway.");
  hold("PATCH", "config/network", "{}");
  keys({kEnter, kEnter});
  release();
  EXPECT_SHOWN("Network Configuration");
  EXPECT_THAT(sent("PATCH", "config/network"), ElementsAre(R"({"interface":"eth0"})"));
}

TEST_F(OsSetup, ALinkResultCountsOnlyForTheTestedInterface) {
  go_to_network();
  hold("POST", "network-interfaces/link-check", R"({"ok":true})");
  // The selection moves to eth1 while eth0 is being checked, so the reply must neither show a
  // result nor start a save.
  keys({kEnter, kDown});
  release();
  EXPECT_HIDDEN("Link is UP");
  EXPECT_THAT(sent("PATCH", "config/network"), IsEmpty());
  click("eth1");
  EXPECT_TRUE(await("Network Configuration"));
}

// The operator goes back to the keyboard while the save hangs. Its reply must not push that step
// forward.
TEST_F(OsSetup, ALateSaveDoesNotMoveAnotherStep) {
  go_to_network();
  hold("PATCH", "config/network", "{}");
  press(kEnter);
  ASSERT_TRUE(await("Link is UP"));
  press(kEsc);
  release();
  EXPECT_SHOWN("Keyboard Layout");
}

// Returning with the same interface keeps the passed test. With eth1 the test and the lease are
// both gone, as they were obtained through eth0.
TEST_F(OsSetup, OnlyAnotherInterfaceLosesTheTestAndTheLease) {
  go_to_network_config();
  confirm();
  press(kEsc);
  confirm();
  EXPECT_SHOWN("Continue →");
  keys({kEsc, kDown});
  confirm();
  EXPECT_SHOWN("Automatically obtain");
  EXPECT_HIDDEN("Continue →");
}

// Typing during the test makes its result stale, and pasting after a pass takes the pass away. The
// "{}" reply turns both rows red, but still lets the operator continue.
TEST_F(OsSetup, ATestOfOtherSettingsDoesNotCount) {
  go_to_network_config();
  hold("POST", "connectivity/check", "{}");
  start_static_test();
  type("0");
  release();
  EXPECT_HIDDEN("Continue →");
  confirm();
  EXPECT_SHOWN("Continue →");
  paste("0");
  EXPECT_HIDDEN("Continue →");
}

TEST_F(OsSetup, ResultsOfAnEarlierRunAreDropped) {
  go_to_network_config();
  // Each change of mode clears the test and raises the run, so results of run 0 no longer fit.
  keys({kDown, kUp});
  deliver(DhcpAcquired{.run = 0, .lease = {.ip = "10.9.9.9/8"}});
  deliver(ConnectivityChecked{.run = 0, .checklist = ConnectivityChecklist{}});
  EXPECT_SHOWN("Automatically obtain");
  EXPECT_HIDDEN("Continue →");
  EXPECT_HIDDEN("Connectivity Validation");
}

TEST_F(OsSetup, ARefusedStaticAddressShowsWhyAndKeepsTheForm) {
  go_to_network_config();
  // The set bits of this mask are not in one block. It is refused before anything is sent, so the
  // context is idle.
  start_static_test("255.0.255.0");
  EXPECT_SHOWN("Subnet mask is invalid.");
  EXPECT_TRUE(ctx().idle());

  answer("PATCH", "config/dns", R"({"error":"bad server"})", 400);
  // From the proxy, three Escs go over DNS and gateway to the mask. Backspace at the start of the
  // text must not leave the step, and Ctrl+U then empties the input.
  keys({kEsc, kEsc, kEsc, kHome, kBackspace, {U'u', term::kControl}});
  fill({"0.0.0.0", "", "", ""});
  ASSERT_TRUE(await("bad server"));
  EXPECT_SHOWN("8.8.4.4");
  EXPECT_THAT(sent("PATCH", "config/network").back(), HasSubstr("192.168.100.200/0"));
  EXPECT_THAT(sent("POST", "apply"), IsEmpty());
}

// Errors of empty inputs wait for the first attempt to submit. The missing space at the end keeps
// the passwords apart until it is typed, and then Enter reaches the review. Coming back from there
// hides the password again.
TEST_F(OsSetup, IdentityWantsTheVerySamePasswordTwice) {
  go_to_identity();
  EXPECT_HIDDEN("required");
  keys({kEnter, kEnter, kEnter});
  EXPECT_SHOWN("Hostname is required");
  EXPECT_SHOWN("Password must be at least 12 characters");

  press(kTab);
  fill({"edge", kPassword, "correct horse"});
  EXPECT_SHOWN("Passwords do not match");
  EXPECT_HIDDEN("horse");
  click("[ show ]");
  EXPECT_SHOWN("correct horse");
  fill({" "});
  press(kEsc);
  EXPECT_SHOWN("System Identity & Access");
  EXPECT_HIDDEN("horse");
}

TEST_F(OsSetup, ALowTerminalKeepsTheFocusedInputInView) {
  screen.reset(60, 14);
  go_to_network_config();
  // Five Tabs lead from the mode over four address inputs to the proxy, the lowest one, which must
  // be scrolled into view.
  keys({kDown, kTab, kTab, kTab, kTab, kTab});
  EXPECT_SHOWN("Proxy URL (Optional)");
  press(kTab);
  confirm();
  keys({kEnter, kBackTab});
  EXPECT_SHOWN("Re-enter password to confirm");
  EXPECT_SHOWN("← Back");

  screen.reset(39, 24);
  turn();
  EXPECT_SHOWN("Terminal too small. Please resize.");
}

// A missing check counts as failed. A failed one shows its error before its message, an empty
// message is shown as it is, and one of the wrong type (5) gives way to the default text. DNS and
// proxy results are left out.
TEST(BuildChecklist, ShowsLinkAndGatewayOnly) {
  using Row = std::pair<std::string, bool>;
  const struct {
    std::string_view reply;
    Row link, gateway;
  } kCases[] = {
      {"{}", {"Interface link check failed", false}, {"Gateway check failed", false}},
      {R"({"dns":{"ok":true},"proxy":{"ok":true}})",
       {"Interface link check failed", false},
       {"Gateway check failed", false}},
      {R"({"link":{"ok":true}})", {"Interface link is up", true}, {"Gateway check failed", false}},
      {R"({"link":{"ok":false},"gateway":{"ok":true,"message":"Gateway config is missing"}})",
       {"Interface link check failed", false},
       {"Gateway config is missing", true}},
      {R"({"link":{"ok":false,"error":"no carrier","message":"m"},"gateway":{"ok":true,"message":""}})",
       {"no carrier", false},
       {"", true}},
      {R"({"link":{"ok":true,"message":5},"gateway":{"ok":true}})",
       {"Interface link is up", true},
       {"Gateway is reachable", true}},
  };
  for (const auto& [reply, link, gateway] : kCases) {
    const auto checklist =
        ipv4::build_checklist(json::ReadStrict<OsConnectivityChecks>(reply).value());
    EXPECT_EQ(Row(checklist.link.text, checklist.link.ok), link) << reply;
    EXPECT_EQ(Row(checklist.gateway.text, checklist.gateway.ok), gateway) << reply;
  }
}

TEST(BuildOsConfig, NamesTheFirstAnswerThatIsMissing) {
  OsSetupState state;
  // Empty when the configuration could be built.
  const auto complaint = [&] { return failure_message(build_os_config(state)).value_or(""); };
  state.localization.list.selected = kNoSelection;
  EXPECT_EQ(complaint(), "Timezone is missing.");
  state.localization.list.selected = 0;
  EXPECT_EQ(complaint(), "Network interface is missing.");
  state.network_iface.interfaces.items = {{.name = "eth0"}};
  EXPECT_EQ(complaint(), "DHCP acquisition is missing.");
  state.ipv4.dhcp_info = DhcpAcquireResponse{};
  EXPECT_EQ(complaint(), "DHCP IP address is missing.");

  // Switches from DHCP to static, so the lease no longer matters and the inputs do.
  state.ipv4.mode.step(true);
  const std::pair<TextInput&, std::string_view> inputs[] = {
      {state.ipv4.address, "Please enter an IP address."},
      {state.ipv4.subnet_mask, "Subnet mask is missing."},
      {state.ipv4.gateway, "Gateway is missing."},
      {state.ipv4.dns, "Primary DNS is missing."},
      {state.identity.hostname, "Hostname is missing."},
      {state.identity.password, "Admin password is missing."},
  };
  for (const auto& [input, missing] : inputs) {
    EXPECT_EQ(complaint(), missing);
    // One text serves all inputs. Its 9 characters are too few for can_proceed(), but
    // build_os_config() accepts them as a password.
    input.set_text("255.0.0.0");
  }
  // A missing layout is no error, unlike the other answers: "us" takes its place.
  state.keyboard.list.selected = kNoSelection;
  EXPECT_EQ(build_os_config(state).value().keyboard.layout, "us");
}

}  // namespace
}  // namespace tovak::tolvi::os_setup
