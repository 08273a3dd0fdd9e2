// Inter-auth chains: a leaf that is signed directly by an ordinary certificate, its authority. Only
// the authority is validated against the roots, and it may vouch only for names within its own.

#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/crypto/x509.h"

namespace tovak::util {

inline constexpr ErrorKind kErrCertificateNotLoaded{"certificate was not loaded"};

// The details that the errors below carry: one when the chain is at fault, the other when a name
// is.
struct CertificateVerificationError {
  std::vector<crypto::Certificate> chain;
};
struct HostnameError {
  crypto::Certificate certificate;
  std::string host;
};

// `chain` is the leaf, its authority, and any intermediates. `options.dns_name` is ignored.
Result<void> VerifyInterAuthPeerCertificate(std::span<const crypto::Certificate> chain,
                                            crypto::VerifyOptions options);

}  // namespace tovak::util
