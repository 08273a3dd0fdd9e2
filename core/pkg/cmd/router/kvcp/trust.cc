#include "core/pkg/cmd/router/kvcp/trust.h"

#include "base/crypto/encoding.h"
#include "base/text/text.h"
#include "core/pkg/cmd/util/inter_auth.h"
#include "core/pkg/crypto/cert.h"

namespace tovak::kvcp {
namespace {

using crypto::Hash;

constexpr char kInterAuthMarker[] = "1.3.6.1.4.1.99999.1";

struct SigningMethod {
  std::string_view alg;
  Hash hash;
};

Result<SigningMethod> tlsCertToJwtSigningMethod(const crypto::KeyPair& certificate) {
  const crypto::PublicKey& key = certificate.key.Public();
  switch (key.type()) {
    case crypto::KeyType::kEcdsa:
      if (key.curve() == "P-256") return SigningMethod{"ES256", Hash::kSha256};
      if (key.curve() == "P-384") return SigningMethod{"ES384", Hash::kSha384};
      if (key.curve() == "P-521") return SigningMethod{"ES512", Hash::kSha512};
      return Fail("unsupported {} key {}", key.type_name(), key.curve());
    case crypto::KeyType::kRsa: {
      const int size = (key.bits() + 7) / 8;
      if (size == 256) return SigningMethod{"RS256", Hash::kSha256};
      if (size == 384) return SigningMethod{"RS384", Hash::kSha384};
      if (size == 512) return SigningMethod{"RS512", Hash::kSha512};
      return Fail("unsupported {} key size {}", key.type_name(), size);
    }
    case crypto::KeyType::kEd25519:
      return SigningMethod{"EdDSA", Hash::kSha512};
    case crypto::KeyType::kOther:
      break;
  }
  return Fail("unsupported key type: {}", key.type_name());
}

std::string segment(std::string_view bytes) {
  return crypto::Base64Encode(bytes, crypto::Base64::kRawUrl);
}

std::string distinguishedName(const crypto::Name& name) {
  const std::pair<std::string_view, std::string_view> attributes[] = {
      {"CN", name.common_name}, {"OU", name.organizational_unit},
      {"O", name.organization}, {"L", name.locality},
      {"ST", name.province},    {"C", name.country}};
  std::vector<std::string> present;
  for (const auto& [type, value] : attributes) {
    if (!value.empty()) present.push_back(fmt::format("{}={}", type, value));
  }
  return text::Join(present, ",");
}

}  // namespace

SignerCert::SignerCert(Certificates chain)
    : chain_(std::move(chain)), fingerprint_(crypto::GetCertificateThumbprint(chain_.front())) {}

Result<SignerCert> NewSignerCert(Certificates chain) {
  if (chain.empty()) return Fail("empty certs chain");
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].native() == nullptr) return Fail("certs chain index {} is invalid", i);
  }
  return SignerCert(std::move(chain));
}

Result<void> SignerCert::Validate(const Certificates& roots) const {
  const crypto::VerifyOptions options{.roots = roots,
                                      .intermediates = {chain_.begin() + 1, chain_.end()}};
  return Certificate().HasExtension(kInterAuthMarker)
             ? util::VerifyInterAuthPeerCertificate(chain_, options)
             : crypto::Verify(Certificate(), options);
}

Result<void> JwtProxyClaims::Valid() const {
  if (upstream.empty()) return Fail("empty Upstream");
  return {};
}

Result<std::string> NewJwtProxyTrust(const std::string& upstream, bool proxy,
                                     const crypto::KeyPair& certificate) {
  const SigningMethod method = TRY(tlsCertToJwtSigningMethod(certificate));
  const SignerCert signer = TRY(TlsCertToSigner(certificate));
  const json::Value header = {{"alg", method.alg}, {"certs", signer.RawPem()}, {"typ", "JWT"}};
  const std::string content =
      segment(json::Dump(header)) + '.' +
      segment(json::Write(JwtProxyClaims{.upstream = upstream, .proxy = proxy}));
  const std::string signature = TRY(certificate.key.Sign(content, method.hash));
  return content + '.' + segment(signature);
}

Result<void> ProxyTree::AddNode(const Trust& trust, const Certificates& roots) {
  const SignerCert signer = TRY(trust->Signer(), "get signer failed");
  TRY(add(trust, signer, roots), "cert ({})", distinguishedName(signer.Certificate().subject()));
  return {};
}

Result<void> ProxyTree::add(const Trust& trust, const SignerCert& signer,
                            const Certificates& roots) {
  TRY(signer.Validate(roots), "signer validation failed");
  TRY(trust->Validate(), "trust validation failed");
  const std::string upstream = TRY(trust->UpstreamFingerprint(), "upstream fingerprint error");
  if (upstream != head_ && !proxies_.contains(upstream)) {
    return Fail("upstream fingerprint unknown ({})", upstream);
  }
  if (TRY(trust->IsProxy(), "isProxy failed")) {
    proxies_[signer.Fingerprint()] = trust;
    ordered_proxies_.push_back(signer.Fingerprint());
  } else {
    leafs_.push_back(trust);
  }
  return {};
}

std::vector<ProxyTree::Trust> ProxyTree::OrderedProxyTrusts() const {
  std::vector<Trust> trusts;
  for (const std::string& signer : ordered_proxies_) trusts.push_back(proxies_.at(signer));
  return trusts;
}

}  // namespace tovak::kvcp
