/*
 * Drives the network tab with keys, clicks and ticks through the Dashboard harness, and checks the
 * screen as well as the changes that were sent. The tests cover a full apply, a failure halfway,
 * the refusals before anything is sent, and a load that has to be repeated under DHCP.
 */
#include "tolvi/src/operating/testing/dashboard.h"

namespace tovak::tolvi::operating::network {
namespace {

using enum term::KeyCode;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr term::Key kClear(U'u', term::kControl);

TEST(NetworkTab, SendsTheThreeSectionsAndShowsWhatWasStored) {
  Dashboard d;
  d.open('2');
  // Enter on the DHCP row moves to the proxy, the next field in focus order. The leading space
  // typed there is trimmed before sending.
  d.press(kEnter);
  d.type(" http://p:3128");
  d.keys({kEnter, kClear});
  d.type("10.0.x0.14/24");  // Digits go to the field, and the letter nowhere.
  // From the address past the gateway to the DNS servers.
  d.keys({kDown, kDown, kClear});
  d.type("8.8.8.8,,1.1.1.1 , ");
  d.configure(R"({"network": {"address": "10.0.0.99/24"}})");
  // The first Enter leaves the DNS field for the buttons, and the second presses Apply. The
  // address set just above is what the read-back returns, so it replaces the typed one.
  d.keys({kEnter, kEnter});

  EXPECT_THAT(
      d.changes(),
      ElementsAre(kPatchConfig + R"(network {"address":"10.0.0.14/24","gateway":"10.0.0.1",)"
                                 R"("interface":"ens3","mode":"static"})",
                  kPatchConfig + R"(dns {"servers":["8.8.8.8","1.1.1.1"]})",
                  kPatchConfig +
                      R"(proxy {"enabled":true,"http":"http://p:3128","https":"http://p:3128",)"
                      R"("no_proxy":""})",
                  kApplyConfig));
  EXPECT_TRUE(d.screen.shows("10.0.0.99/24"));
  // 3 s is still within the 4 s that a notice lives; one more second reaches the limit.
  d.tick(3s);
  EXPECT_EQ(d.state().web_ui_host(), "10.0.0.77");
  EXPECT_TRUE(d.screen.shows("Network settings applied."));
  d.tick(1s);
  EXPECT_FALSE(d.screen.shows("Network settings applied."));
}

TEST(NetworkTab, AFailureStopsTheSequenceAndKeepsTheEdits) {
  Dashboard d;
  d.korvend.reply(kPatchConfig + "dns", "bad server", 400);
  d.open('2');
  d.click("Enabled");
  d.click("Apply Changes");
  ASSERT_TRUE(d.await("bad server"));
  // The network section went through and the DNS section was refused, so neither the proxy nor the
  // final apply followed.
  EXPECT_EQ(d.changes().size(), 2);
  EXPECT_TRUE(d.screen.shows("Not editable while DHCP is enabled."));

  // The failure left the loaded configuration alone, so Esc can still go back to it.
  d.press(kEsc);
  EXPECT_TRUE(d.screen.shows("Network changes reset."));
  EXPECT_FALSE(d.screen.shows("Not editable"));
}

TEST(NetworkTab, SendsNothingThatIsUnchangedOrIncomplete) {
  Dashboard d;
  d.open('2');
  d.click("Apply Changes");
  EXPECT_TRUE(d.screen.shows("No network changes to apply."));
  const std::pair<const char*, const char*> cases[] = {
      {"8.8.8.8", "At least one DNS server is required."},
      {"10.0.0.1", "Gateway is required when DHCP is disabled."},
      {"10.0.0.5/24", "IP address is required when DHCP is disabled."},
  };
  // The cleared fields stay cleared, so the cases run against the order of validation_error: DNS
  // is checked last, and each further empty field is reported in place of the one before.
  for (auto [value, error] : cases) {
    d.click(value);
    d.press(kClear);
    d.click("Apply Changes");
    EXPECT_TRUE(d.screen.shows(error)) << d.screen.text();
  }
  EXPECT_THAT(d.changes(), IsEmpty());
}

TEST(NetworkTab, RetriesTheLoadAndSkipsWhatDhcpLocks) {
  Dashboard d;
  d.korvend.reply(kGetConfig, "not yet", 500);
  d.open('2');
  EXPECT_TRUE(d.screen.shows("not yet"));
  // The mode in capitals must count as DHCP too, and a proxy that is not enabled must not show its
  // address.
  d.configure(R"({"network": {"mode": "DHCP"}, "proxy": {"http": "http://off"}})");
  d.tick();
  d.tick();
  // One request that failed and one that succeeded; the second tick asks for nothing.
  EXPECT_EQ(d.count(kGetConfig), 2);
  EXPECT_FALSE(d.screen.shows("http://off"));

  d.click("10.0.0.1");
  d.keys({kDown, '7', kDown, kRight, kEnter});  // The proxy, then Cancel.
  EXPECT_TRUE(d.screen.shows("Network changes reset."));
  d.press('1');
  EXPECT_TRUE(d.screen.shows("System Vitals"));
}

}  // namespace
}  // namespace tovak::tolvi::operating::network
