/*
 * Checks a peer's chain in two passes, first signatures and dates, then names. The ordinary path
 * check starts at the second certificate, the authority; the link from leaf to authority is
 * checked by signature alone, and the leaf's dates by hand. The name check indexes the first two
 * certificates, so it may run only after the first pass has succeeded.
 */
#include "core/pkg/cmd/util/inter_auth.h"

#include <algorithm>

#include "base/sync/clock.h"
#include "base/text/text.h"

namespace tovak::util {
namespace {

using crypto::Certificate;

Result<void> checkValidity(const Certificate& leaf, Time now) {
  auto invalid = [&](std::string_view side, Time bound) {
    return Fail(Error(
        crypto::kErrCertificateInvalid,
        fmt::format("x509: certificate has expired or is not yet valid: current time {} is {} {}",
                    now.Rfc3339(), side, bound.Rfc3339())));
  };
  // Both bounds belong to the period: a leaf whose not_after equals `now` still passes.
  if (now < leaf.not_before()) return invalid("before", leaf.not_before());
  if (now > leaf.not_after()) return invalid("after", leaf.not_after());
  return {};
}

Result<void> verifyInterAuthChain(std::span<const Certificate> chain,
                                  crypto::VerifyOptions options) {
  if (chain.size() < 2) return Fail("inter-auth chain requires at least 2 certificates");
  // Settled once, so that authority and leaf are judged at the same instant.
  if (options.time.IsZero()) options.time = SystemClock().Now();
  // The authority is the one being verified, so only what follows it can be an intermediate. A
  // chain of two adds none.
  options.intermediates.insert(options.intermediates.end(), chain.begin() + 2, chain.end());
  options.dns_name.clear();
  TRY(crypto::Verify(chain[1], options), "N-chain verification failed");
  TRY(chain[0].CheckSignatureFrom(chain[1]), "inter-auth leaf signature verification failed");
  return checkValidity(chain[0], options.time);
}

// "*.d" stands for d itself and for everything below it, at any depth.
bool isSubdomainOfAny(std::string_view host, std::span<const std::string> entries) {
  std::string name = text::ToLower(host);
  return std::ranges::any_of(entries, [&](const std::string& written) {
    std::string entry = text::ToLower(written);
    if (!entry.starts_with("*.")) return name == entry;
    // For "*.d.example", substr(2) is "d.example" and substr(1) is ".d.example". The leading dot
    // keeps "bad.example" out.
    return name == entry.substr(2) || name.ends_with(entry.substr(1));
  });
}

Result<void> verifyDNSSubdomainConstraint(const Certificate& leaf, const Certificate& authority) {
  auto refuse = [&](const std::string& host, std::string message) {
    return Fail(Error(crypto::kErrHostname, std::move(message)).With(HostnameError{leaf, host}));
  };
  std::vector<std::string> names = leaf.dns_names(), allowed = authority.dns_names();
  // Without this, a leaf that has no names would run through the loop unrefused.
  if (names.empty()) return refuse("", "x509: certificate is not valid for any names");
  for (const std::string& name : names) {
    if (!isSubdomainOfAny(name, allowed)) {
      return refuse(name, fmt::format("x509: certificate is not valid for {}", text::Quote(name)));
    }
  }
  return {};
}

}  // namespace

Result<void> VerifyInterAuthPeerCertificate(std::span<const Certificate> chain,
                                            crypto::VerifyOptions options) {
  if (auto verified = verifyInterAuthChain(chain, std::move(options)); !verified) {
    return Fail(verified.error().With(CertificateVerificationError{{chain.begin(), chain.end()}}),
                "tls: failed to verify certificate");
  }
  return verifyDNSSubdomainConstraint(chain[0], chain[1]);
}

}  // namespace tovak::util
