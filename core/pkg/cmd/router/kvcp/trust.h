// Proxy-trust statements: tokens in which the holder of a certificate says whom it stands under,
// either as a relay for others (a proxy) or as an end point (a leaf).

#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/x509.h"
#include "base/json/json.h"

namespace tovak::kvcp {

using Certificates = std::vector<crypto::Certificate>;

// A chain that can sign statements, leaf first. Immutable.
class SignerCert {
 public:
  const std::string& Fingerprint() const { return fingerprint_; }
  const crypto::Certificate& Certificate() const { return chain_.front(); }
  std::string RawPem() const { return crypto::ToPem(chain_); }

  // By the inter-auth rules if the leaf is marked for them, else as an ordinary chain.
  Result<void> Validate(const Certificates& roots) const;

 private:
  friend Result<SignerCert> NewSignerCert(Certificates chain);
  explicit SignerCert(Certificates chain);

  Certificates chain_;
  std::string fingerprint_;
};

Result<SignerCert> NewSignerCert(Certificates chain);
inline Result<SignerCert> TlsCertToSigner(const crypto::KeyPair& certificate) {
  return NewSignerCert(certificate.chain);
}

struct JwtProxyClaims {
  std::string upstream;  // A fingerprint.
  bool proxy = false;
  Time expiration;  // Never set and never examined, but the edge expects the member.

  Result<void> Valid() const;

  static constexpr auto kFields =
      json::Fields(json::Field("upstream", &JwtProxyClaims::upstream),
                   json::Field("proxy", &JwtProxyClaims::proxy),
                   json::Field("expiration", &JwtProxyClaims::expiration));
};

// A JWT in compact form, whose header carries the signer's chain.
Result<std::string> NewJwtProxyTrust(const std::string& upstream, bool proxy,
                                     const crypto::KeyPair& certificate);

// A statement that came from elsewhere.
class ProxyTrust {
 public:
  virtual ~ProxyTrust() = default;

  virtual Result<Time> Expiration() const = 0;
  virtual Result<bool> IsProxy() const = 0;
  virtual std::string Raw() const = 0;
  virtual Result<SignerCert> Signer() const = 0;
  virtual Result<std::string> UpstreamFingerprint() const = 0;
  virtual Result<void> Validate() const = 0;
};

// Statements that all lead up to one fingerprint, the head.
class ProxyTree {
 public:
  using Trust = std::shared_ptr<const ProxyTrust>;

  explicit ProxyTree(std::string head) : head_(std::move(head)) {}

  // Takes a valid statement whose upstream is the head or a proxy added before.
  Result<void> AddNode(const Trust& trust, const Certificates& roots);

  bool IsEmpty() const { return Size() == 0; }
  size_t Size() const { return ordered_proxies_.size() + leafs_.size(); }
  // Both in the order of their adding.
  std::vector<Trust> OrderedProxyTrusts() const;
  const std::vector<Trust>& LeafTrusts() const { return leafs_; }

 private:
  Result<void> add(const Trust& trust, const SignerCert& signer, const Certificates& roots);

  std::string head_;
  std::map<std::string, Trust> proxies_;  // By their signers' fingerprints.
  std::vector<std::string> ordered_proxies_;
  std::vector<Trust> leafs_;
};

}  // namespace tovak::kvcp
