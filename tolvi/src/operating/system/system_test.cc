#include "base/crypto/secret.h"
#include "base/sync/signal.h"
#include "base/text/text.h"
#include "tolvi/src/operating/system/state.h"
#include "tolvi/src/operating/testing/dashboard.h"

namespace tovak::tolvi::operating::system {
namespace {

using enum term::KeyCode;
using enum SystemRow;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

void open_dialog(Dashboard& d, SystemRow row) {
  d.open('3');
  for (int i = 0; i < std::to_underlying(row); ++i) d.press(kDown);
  d.press(kEnter);
}

TEST(SystemTab, EachDialogPatchesItsSectionAppliesAndReloads) {
  const struct {
    SystemRow row;
    std::vector<term::Key> keys;
    std::string request;
  } cases[] = {
      {kKeyboardLayout, {kEnter, kDown, kEnter}, R"(keyboard {"layout":"fr","variant":""})"},
      {kTimezone, {kUp, ' '}, R"(timezone {"timezone":"Asia/Jerusalem"})"},
      {kTimezone,  // Out of an empty list again.
       {kTab, 'L', 'O', 'N', 'z', kTab, kEnter, kTab, kBackspace, kEnter, kEnter},
       R"(timezone {"timezone":"Europe/London"})"},
      {kSshPort, {'2', '2', kEnter, kBackspace, '1', kEnter}, R"(ssh {"port":2221})"},
      {kWebUi, {kRight, kBackTab, ' '}, R"(firewall {"restrict_web_ui":true})"},
      {kSnmp,
       {kRight, kEnter},
       R"(snmp {"allowed_sources":["::1"],"enabled":false,"username":"n"})"},
  };
  for (const auto& [row, keys, request] : cases) {
    Dashboard d;
    d.configure(R"({"snmp": {"enabled": true, "allowed_sources": ["::1"], "username": "n"}})");
    open_dialog(d, row);
    for (term::Key key : keys) d.press(key);
    ASSERT_TRUE(d.settle());
    EXPECT_THAT(d.changes(), ElementsAre(kPatchConfig + request, kApplyConfig));
    d.tick();
    EXPECT_EQ(d.count(kGetConfig), 2);
    EXPECT_TRUE(d.screen.shows("Enabled (1 source)"));
  }
}

TEST(SystemTab, OnlyTheHashOfAConfirmedPasswordIsSent) {
  Dashboard d;
  open_dialog(d, kAdminPassword);
  d.type("éééééé");
  EXPECT_TRUE(d.screen.shows("Password must be at least 12 characters"));
  d.type("123456 ");
  d.press(kEnter);
  d.type("éééééé123456");
  d.click("Apply");
  EXPECT_TRUE(d.screen.shows("Passwords do not match"));
  EXPECT_FALSE(d.screen.shows("123456"));

  d.keys({' ', kEnter, kEnter});
  const auto bodies = d.korvend.bodies(kPatchConfig + "admin_password");
  ASSERT_EQ(bodies.size(), 1);
  const auto hash = json::AsString(json::Member(*json::Parse(bodies[0]), "admin_password_hash"));
  EXPECT_THAT(hash.value(), HasSubstr("$12$"));
  EXPECT_TRUE(crypto::PasswordMatches("éééééé123456 ", *hash));
}

// The tab reloads after every change, and hides its rows meanwhile: keys must not act on them.
TEST(SystemTab, WhileTheRowsReloadAfterAChangeNoKeyActsOnThem) {
  Dashboard d;
  open_dialog(d, kWebUi);
  Signal answer;
  d.korvend.serve(kGetConfig, [answer](http::Request&, http::ResponseWriter& reply) {
    answer.WaitFor(10s);
    reply.Send(500, "text/plain", "late");
  });
  for (term::Key key : std::initializer_list<term::Key>{kRight, kBackTab, ' '}) d.press(key);
  ASSERT_TRUE(d.until([&] { return d.count(kGetConfig) == 2; }));
  EXPECT_TRUE(d.screen.shows("Loading system configuration...")) << d.screen.text();
  for (term::Key key : {kDown, kDown, kEnter}) d.press(key);
  EXPECT_FALSE(d.screen.shows("Esc Cancel"));

  answer.Fire();
  ASSERT_TRUE(d.settle());
  EXPECT_TRUE(d.screen.shows("late"));
  d.keys({kEnter});  // Nothing is shown to act on until the next tick has loaded the rows.
  EXPECT_FALSE(d.screen.shows("Esc Cancel"));
  d.configure("{}");
  d.tick();
  d.keys({kEnter});  // The selection has not moved.
  EXPECT_TRUE(d.screen.shows("Change Web UI Access"));
}

TEST(SystemTab, ANewSnmpUserCanBeEnteredOnAStandardTerminal) {
  Dashboard d(true, 80, 24);
  open_dialog(d, kSnmp);
  d.click("Enabled");
  for (auto [label, value] : {std::pair{"Allowed NMS", "10.0.0.5,, fd00::/8"},
                              {"Username", "nms"},
                              {"Auth passphrase", "authauthauth"},
                              {"Privacy passphrase", "privprivpriv"}}) {
    d.press(kEnter);
    d.type(value);
    EXPECT_TRUE(d.screen.shows(label)) << d.screen.text();
    EXPECT_FALSE(d.screen.shows("authauth") || d.screen.shows("privpriv"));
  }
  d.keys({kEnter});
  EXPECT_THAT(d.korvend.bodies(kPatchConfig + "snmp"),
              ElementsAre(R"({"allowed_sources":["10.0.0.5","fd00::/8"],)"
                          R"("auth_passphrase":"authauthauth","enabled":true,)"
                          R"("priv_passphrase":"privprivpriv","username":"nms"})"));
}

TEST(SystemTab, ADialogWithoutChangesJustCloses) {
  for (SystemRow row : {kWebUi, kSnmp}) {
    Dashboard d;
    open_dialog(d, row);
    d.keys({'1', kEnter});
    EXPECT_TRUE(d.screen.shows("Shutdown Appliance"));
    EXPECT_FALSE(d.screen.shows("Esc Cancel"));
    EXPECT_THAT(d.changes(), IsEmpty());
  }
}

TEST(SystemTab, AFailedChangeIsShownAndTheNextKeyOnlyBringsTheRowsBack) {
  Dashboard d;
  d.korvend.reply(kApplyConfig, "nft failed", 500);
  open_dialog(d, kWebUi);
  d.keys({' ', kEnter});
  EXPECT_TRUE(d.screen.shows("Change Web UI Access"));
  EXPECT_TRUE(d.screen.shows("nft failed"));
  EXPECT_FALSE(d.state().web_ui_local_only);
  d.press(kEsc);
  EXPECT_TRUE(d.screen.shows("⚠ nft failed"));

  d.configure(R"({"firewall": {"restrict_web_ui": true}, "ssh": {"port": 2200}})");
  d.press(kEnter);
  d.tick();
  EXPECT_FALSE(d.screen.shows("Change Web UI Access"));
  EXPECT_TRUE(d.screen.shows("Requires an SSH TCP tunnel: ssh -p 2200"));
  EXPECT_TRUE(d.screen.shows("10.0.0.5 (SSH tunnel)"));
}

TEST(SystemTab, ARebootIsConfirmedVisiblyAndSentOnce) {
  Dashboard d(true, 80, 24);
  open_dialog(d, kReboot);
  EXPECT_TRUE(d.screen.shows("Are you sure you want to reboot"));
  d.keys({kLeft, kEnter, kDown, kEnter});
  EXPECT_TRUE(d.screen.shows("Confirm Shutdown"));

  const CancelContext release;
  d.korvend.serve("POST /api/system/api/v1/shutdown", [=](http::Request&, auto& reply) {
    release.Sleep(20s);
    reply.Send(202, "text/plain", "");
  });
  for (term::Key key : {kEnter, kEnter, kEsc}) d.press(key);
  release.Cancel();
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(d.changes(), ElementsAre("POST /api/system/api/v1/shutdown"));
  EXPECT_TRUE(d.screen.shows("Confirm Shutdown"));
}

TEST(SystemTab, TheMouseReachesRowsAndListsButNotTheTabsBehindADialog) {
  Dashboard d;
  d.open('3');
  d.click("Change");
  d.click("1 Overview");
  d.click("es Spanish");
  d.click("es Spanish", term::MouseKind::kScrollDown);
  d.click("Apply");
  ASSERT_TRUE(d.settle());
  EXPECT_THAT(d.korvend.bodies(kPatchConfig + "keyboard"), ElementsAre(HasSubstr(R"("it")")));
}

TEST(SystemForms, SshPort) {
  const std::pair<const char*, const char*> cases[] = {
      {" ", "Port is required"},
      {"22a", "Port must be a number"},
      {"+", "Port must be a number"},
      {"2223", "Ports 2222 and 2223 are reserved for Tovak services"},
      {"0", "Port must be between 1 and 65535"},
      {"70000", "Port must be between 1 and 65535"},
      {" +2200 ", ""},
  };
  for (auto [typed, error] : cases) {
    SshPortForm form;
    form.ssh_port_input.set_text(typed);
    EXPECT_EQ(form.ssh_port_field_error().value_or(""), error) << typed;
  }
}

TEST(SystemForms, Snmp) {
  const std::string good(12, 'x');
  const struct {
    std::string sources, user, auth, priv, error;
  } cases[] = {
      {"10.0.0.0/32, fd00::/128", "nms", "", "", ""},
      {" , ", "nms", "", "", "At least one"},
      {text::Repeat("::1,", 33), "nms", "", "", "At most 32"},
      {"10.0.0.0/0", "nms", "", "", "Use IPs"},
      {"10.0.0.0/33", "nms", "", "", "Use IPs"},
      {"nms-host", "nms", "", "", "Use IPs"},
      {"::1", " ", good, good, "Username is required"},
      {"::1", "a b", good, good, "Letters"},
      {"::1", "NMS", "", "", "Required for a new"},
      {"::1", "nms", "", good, "Set both"},
      {"::1", "nms", good, good.substr(1), "12-64"},
      {"::1", "nms", good + "#", good, "12-64"},
  };
  for (const auto& [sources, user, auth, priv, error] : cases) {
    SnmpForm form({.enabled = true, .provisioned_user = "nms"});
    form.snmp_sources_input.set_text(sources);
    form.snmp_username_input.set_text(user);
    form.snmp_auth_input.set_text(auth);
    form.snmp_priv_input.set_text(priv);
    std::string found;
    for (FieldError each : {form.snmp_sources_error(), form.snmp_username_error(),
                            form.snmp_auth_error(), form.snmp_priv_error()}) {
      found += each.value_or("");
    }
    EXPECT_THAT(found, testing::StartsWith(error));
    EXPECT_EQ(form.can_submit_snmp(), error.empty()) << found;
  }
}

}  // namespace
}  // namespace tovak::tolvi::operating::system
