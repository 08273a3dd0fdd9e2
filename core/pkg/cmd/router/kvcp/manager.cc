/*
 * Maintains one list of statements and hands out copies of it. The list comes from a caller, from
 * endpoint certificates or from the named trees, and each of these paths ends in
 * SetJwtCertificatesProxy, which swaps the list and wakes whoever waits for a change. The list and
 * the trees have separate locks.
 */
#include "core/pkg/cmd/router/kvcp/manager.h"

#include <set>

#include "core/pkg/errs/multi.h"
#include "core/pkg/tovaklog/tovaklog.h"

namespace tovak::kvcp {
namespace {

// Equal for statements that say the same thing.
Result<std::string> keyOf(const ProxyTrust& trust) {
  const SignerCert signer = TRY(trust.Signer(), "Signer err");
  const std::string upstream = TRY(trust.UpstreamFingerprint(), "UpstreamFingerprint err");
  // Leaves out the raw text, so two differently written statements with the same signer and
  // upstream count as one.
  return fmt::format("{}_{}", signer.Fingerprint(), upstream);
}

}  // namespace

Result<std::unique_ptr<Manager>> NewManager(crypto::KeyPair certificate) {
  const auto signer = TRY(TlsCertToSigner(certificate), "failed getting signer from tls cert");
  return std::unique_ptr<Manager>(new Manager(std::move(certificate), signer.Fingerprint()));
}

Result<Manager::Statements> Manager::GetJwtCertificatesProxy(const std::string& upstream) const {
  // Copies the list and releases the lock at the end of the line, so the signing below does not
  // hold up others.
  Statements statements = proofs_.Lock()->endpoint_proofs;
  if (statements.empty() || upstream == fingerprint_) return statements;
  std::string relay = TRY(NewJwtProxyTrust(upstream, /*proxy=*/true, tls_cert_));
  statements.insert(statements.begin(), std::move(relay));
  return statements;
}

void Manager::SetJwtCertificatesProxy(Statements statements) {
  const auto proofs = proofs_.Lock();
  if (statements.empty() && proofs->endpoint_proofs.empty()) return;
  // The new list and a new signal are in place before the old signal fires, so a woken reader
  // finds the new list and a signal that has not fired yet. A list equal to the old one fires too,
  // unless both are empty.
  std::exchange(*proofs, {std::move(statements), Signal()}).change_occurred.Fire();
}

Result<void> Manager::SetEndpointTlsCertificates(std::span<const crypto::KeyPair> certificates) {
  errs::FirstErrorBuilder errors("loading certificates to kvcp manager: ");
  Statements statements;
  for (const crypto::KeyPair& certificate : certificates) {
    // Signed with the endpoint's own key, and names this manager as its upstream.
    if (auto statement = NewJwtProxyTrust(fingerprint_, /*proxy=*/false, certificate)) {
      statements.push_back(*std::move(statement));
    } else {
      errors.Add(statement.error());
    }
  }
  SetJwtCertificatesProxy(std::move(statements));
  return errors.Build();
}

void Manager::SetTree(const std::string& name, std::optional<ProxyTree> tree) {
  if (tree) {
    forest_.Lock()->insert_or_assign(name, *std::move(tree));
  } else {
    forest_.Lock()->erase(name);
  }
  deployForest();
}

void Manager::deployForest() {
  Statements statements;
  // Shared by all trees, so a statement found in several is listed where it first appears. Trees
  // come in the order of their names.
  std::set<std::string> seen;
  const auto process = [&](const std::vector<ProxyTree::Trust>& trusts) {
    for (const auto& trust : trusts) {
      // A trust without a key is logged and skipped, and the others are still listed.
      if (const auto key = keyOf(*trust); !key) {
        tovaklog::Debugf("KVCP Manager deployForest processTrusts {}", key.error());
      } else if (seen.insert(*key).second) {
        statements.push_back(trust->Raw());
      }
    }
  };
  for (const auto& [name, tree] : forest_.Get()) {
    // Within a tree, the proxies are listed before the leaves.
    process(tree.OrderedProxyTrusts());
    process(tree.LeafTrusts());
  }
  SetJwtCertificatesProxy(std::move(statements));
}

}  // namespace tovak::kvcp
