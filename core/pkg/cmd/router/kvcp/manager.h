#pragma once

#include <optional>
#include <span>

#include "base/sync/guarded.h"
#include "base/sync/signal.h"
#include "core/pkg/cmd/router/kvcp/trust.h"

namespace tovak::kvcp {

// Keeps the statements that tell an upstream who stands behind this certificate. Safe for any
// thread.
class Manager {
 public:
  using Statements = std::vector<std::string>;

  // Fires at the next change of the list. Take it before reading the list.
  Signal ChangeOccurred() const { return proofs_.Lock()->change_occurred; }

  // The list as `upstream` is to get it: led by a fresh statement that we relay for it, unless it
  // is ourselves or the list is empty.
  Result<Statements> GetJwtCertificatesProxy(const std::string& upstream) const;

  // Each of the following replaces the whole list, whichever made it.
  void SetJwtCertificatesProxy(Statements statements);
  // Installs the statements that could be made, even when it fails for the others.
  Result<void> SetEndpointTlsCertificates(std::span<const crypto::KeyPair> certificates);
  // The list becomes that of all the trees. Setting none removes the name.
  void SetTree(const std::string& name, std::optional<ProxyTree> tree);
  void RemoveTree(const std::string& name) { SetTree(name, std::nullopt); }

 private:
  friend Result<std::unique_ptr<Manager>> NewManager(crypto::KeyPair certificate);
  Manager(crypto::KeyPair certificate, std::string fingerprint)
      : tls_cert_(std::move(certificate)), fingerprint_(std::move(fingerprint)) {}

  void deployForest();

  struct Proofs {
    Statements endpoint_proofs;
    Signal change_occurred;
  };

  const crypto::KeyPair tls_cert_;
  const std::string fingerprint_;
  Guarded<Proofs> proofs_;
  Guarded<std::map<std::string, ProxyTree>> forest_;
};

Result<std::unique_ptr<Manager>> NewManager(crypto::KeyPair certificate);

}  // namespace tovak::kvcp
