#include "base/testing/testing.h"
#include "core/pkg/buildsettings/settings.h"
#include "tolvi/src/utils/connectivity.h"
#include "tolvi/src/utils/identity.h"
#include "tolvi/src/utils/network.h"

namespace tovak::tolvi {
namespace {

void expect_rule(bool (*rule)(std::string_view), std::initializer_list<const char*> accepted,
                 std::initializer_list<const char*> refused) {
  for (const char* text : accepted) EXPECT_TRUE(rule(text)) << text;
  for (const char* text : refused) EXPECT_FALSE(rule(text)) << text;
}

TEST(Hostname, NamesTheFirstBrokenRule) {
  EXPECT_EQ(hostname_error(" web-1- "), std::nullopt);
  EXPECT_EQ(hostname_error(std::string(63, 'a')), std::nullopt);
  EXPECT_EQ(hostname_error(" "), "Hostname is required");
  EXPECT_EQ(hostname_error(text::Repeat("é", 32)), "Hostname must be at most 63 characters");
  EXPECT_EQ(hostname_error("1we_b"), "Hostname must start with a letter");
  EXPECT_EQ(hostname_error("a.b"), "Hostname may only contain letters, digits, and hyphens");
}

TEST(SubnetMask, MustBeFourOctetsOfLeadingOnes) {
  EXPECT_EQ(subnet_mask_to_prefix("255.255.255.255"), 32);
  EXPECT_EQ(subnet_mask_to_prefix(" 255.+255. 240.000"), 20);
  EXPECT_EQ(subnet_mask_to_prefix("0.0.0.0"), 0);
  for (const char* mask :
       {"255.0.255.0", "255.255..255.0", "255.255.255.1", "255.255.255", "256.0.0.0"}) {
    EXPECT_EQ(subnet_mask_to_prefix(mask), std::nullopt) << mask;
  }
}

TEST(Cidr, IsShownAsAddressAndMask) {
  const std::pair<const char*, const char*> kCases[] = {
      {" 10.0.0.5 / 20 ", "255.255.240.0"}, {"10.0.0.5/0", "0.0.0.0"},
      {"10.0.0.5/40", "255.255.255.255"},   {"10.0.0.5/300", "255.255.255.0"},
      {"10.0.0.5", "255.255.255.0"},
  };
  for (auto [cidr, mask] : kCases) {
    EXPECT_EQ(parse_cidr_for_display(cidr).address, "10.0.0.5");
    EXPECT_EQ(parse_cidr_for_display(cidr).mask, mask) << cidr;
  }
}

TEST(Gateway, AddressAndSniRules) {
  expect_rule(address_is_ip,
              {" 10.0.0.1", "010.0.0.1:443", "[fe80::1]:443", "[::1", "fe80::1", ":443"},
              {"gw.example:443", "10.0.0.256", "1.2.3", "1.2.3.4.5", "["});
  expect_rule(is_valid_sni_value, {"a", "a.b-c"}, {"", "-a", "a.", "a:1", "a/b"});
  expect_rule(is_valid_upstream_addr, {"gw:443", "gw:+0443"},
              {"gw", "gw:", "gw:0", "gw:65536", ":443", "[::1]:443", "gw:4a"});
}

TEST(Connectivity, OnlyTheDevelopmentDomainOffersAChoice) {
  using namespace buildsettings;
  EXPECT_EQ(services_domain_for(kDevelopmentDomain, false), kDefaultBaseDomain);
  EXPECT_EQ(services_domain_for(kDevelopmentDomain, true), kDevelopmentDomain);
  EXPECT_EQ(router_values("own.example", false).address, "tcp.own.example:443");
}

TEST(Connectivity, AProxiedUpstreamIsAGatewayUnlessItIsARouter) {
  auto derive = [](std::string_view upstream) {
    return derive_choices("custom_proxy", upstream, "own.example");
  };
  EXPECT_EQ(derive("gw:443").gateway_address, "gw:443");
  EXPECT_EQ(derive("tcp.own.example:443"),
            ConnectivityChoices{.network_access = NetworkAccess::kCustomProxy});
  EXPECT_EQ(derive(router_values(buildsettings::kDefaultBaseDomain, false).address).router_target,
            RouterTarget::kProduction);
}

}  // namespace
}  // namespace tovak::tolvi
