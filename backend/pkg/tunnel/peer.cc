/*
 * Admits a peer by its certificate chain: Check parses the chain, requires a leaf name within the
 * tenant domain, then tries the issuers and, failing those, the system roots.
 */
#include "backend/pkg/tunnel/peer.h"

#include <algorithm>

#include "base/text/text.h"
#include "core/pkg/cmd/util/inter_auth.h"

namespace tovak::tunnel {
namespace {

using crypto::Certificate;

bool namesDomain(const Certificate& leaf, const std::string& tenant_domain) {
  // The leading dot on both sides keeps matches to whole labels: for "acme.test", "acme.test" and
  // "a.acme.test" match but "notacme.test" does not.
  const std::string suffix = '.' + text::ToLower(tenant_domain);
  return !tenant_domain.empty() && std::ranges::any_of(leaf.dns_names(), [&](const auto& name) {
    return text::ToLower('.' + name).ends_with(suffix);
  });
}

Result<void> verify(const std::vector<Certificate>& chain, crypto::VerifyOptions anchors) {
  anchors.usages = {crypto::KeyUsage::kClientAuth, crypto::KeyUsage::kServerAuth};
  anchors.intermediates.assign(chain.begin() + 1, chain.end());
  const auto ordinary = crypto::Verify(chain.front(), anchors);
  if (ordinary || util::VerifyInterAuthPeerCertificate(chain, anchors)) return {};
  return ordinary;
}

}  // namespace

Result<void> PeerPolicy::Check(const net::Chain& presented) const {
  std::vector<Certificate> chain;
  for (const std::string& der : presented) chain.push_back(TRY(Certificate::Parse(der)));
  // Emptiness is tested first, as front() here and begin() + 1 in verify need a leaf.
  if (chain.empty() || !namesDomain(chain.front(), tenant_domain)) {
    return Fail("client certificate names no host of {}", text::Quote(tenant_domain));
  }
  // Kept because its error is the one reported when both attempts fail.
  const auto by_issuer = verify(chain, {.roots = issuers});
  if (by_issuer || verify(chain, {.system_roots = true})) return {};
  return Fail(by_issuer.error(), "client certificate is not trusted");
}

}  // namespace tovak::tunnel
