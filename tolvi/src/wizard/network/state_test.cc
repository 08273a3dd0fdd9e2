/*
 * Checks that connectivity answers restored from a stored reply produce the expected request for
 * testing them again, and which gateway addresses are complete enough to be tested. The expected
 * requests are compared as dumped JSON text, so field order and omitted fields count as well.
 */
#include "tolvi/src/wizard/network/state.h"

#include "base/testing/testing.h"

namespace tovak::tolvi::wizard {
namespace {

using enum NetworkFocus;

// The domain is set before the stored reply is applied, because the expected requests carry it and
// the stored replies don't.
ConnectivityState restored(std::string_view stored) {
  ConnectivityState state;
  state.services_domain = "x.io";
  state.apply_proxy_settings(json::ReadStrict<OutboundConnectivityResponse>(stored).value());
  return state;
}

TEST(Connectivity, AsksForTheSameTestAsThatWhichWasStored) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"verified":true})",
       R"({"proxyType":"direct","servicesDomain":"x.io","upstream":"tcp.x.io:443","upstreamSni":"tcp.x.io"})"},
      {R"({"verified":true,"mode":"custom_proxy","upstream":"qg:443","proxy_url":"http://u:****@p"})",
       R"({"proxyType":"custom","proxyUrl":"http://u:****@p","servicesDomain":"x.io","upstream":"qg:443","upstreamSni":""})"},
      {R"({"verified":true,"mode":"upstream_qg","qg_address":"10.0.0.5:443","upstream_sni":"s","qg_tenant_type":"different"})",
       R"({"proxyType":"upstream","qgAddress":"10.0.0.5:443","qgTenantType":"different","servicesDomain":"x.io","upstreamSni":"s"})"},
      {R"({"verified":true,"mode":"airgapped","proxy_url":"http://p"})",
       R"({"proxyType":"airgapped"})"},
      {R"({"verified":true,"mode":"airgapped","qg_address":"qg:1","upstream_sni":"s","proxy_url":"http://p"})",
       R"({"proxyType":"airgapped","proxyUrl":"http://p","qgAddress":"qg:1"})"},
  };
  for (const auto& [stored, request] : cases) {
    const ConnectivityState state = restored(stored);
    EXPECT_TRUE(state.verified && state.can_test()) << stored;
    EXPECT_EQ(json::Dump(state.test_request()), request);
  }
  // A stored result that didn't pass leaves the first question open, even though a mode was stored
  // with it.
  EXPECT_FALSE(restored(R"({"verified":false,"mode":"airgapped"})").services_chosen);
}

TEST(Connectivity, AGatewayNeedsAPortAndAnIpAddressAlsoAServerName) {
  ConnectivityState state = restored(R"({"verified":true,"mode":"upstream_qg"})");
  // Ports 0 and 65536 lie just outside the range 1 to 65535. The last address is well formed but
  // is an IP, and no server name was stored.
  for (const char* address : {"", "qg", "qg:0", "qg:65536", "10.0.0.5:443"}) {
    state.qg_address_input.set_text(address);
    EXPECT_FALSE(state.can_test()) << address;
  }
  state.focus = kGatewaySni;
  EXPECT_THAT(state.focus_order(),
              testing::ElementsAre(kServicesAccessChoice, kUpstreamChoice, kTenantTypeChoice,
                                   kGatewayAddress, kGatewaySni, kNetworkAccessChoice));

  // A host name needs no server name, so that field disappears while it holds the focus, and the
  // focus falls back to the upstream question.
  state.qg_address_input.set_text(" qg:443 ");
  EXPECT_TRUE(state.can_test());
  state.enforce_focus_invariant();
  EXPECT_EQ(state.focus, kUpstreamChoice);
}

}  // namespace
}  // namespace tovak::tolvi::wizard
