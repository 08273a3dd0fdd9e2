// The certificate for a component's public name. Nothing is stored here: the console puts the pair
// it settles on into the wizard's progress.

#pragma once

#include <mutex>
#include <string>

#include "base/crypto/x509.h"
#include "base/http/client.h"
#include "core/pkg/cmd/certer/certer.h"

namespace tovak::setup {

// Only that the two belong together. Expiry, names and trust are the operator's business.
Result<crypto::KeyPair> ValidateCertificateKeyPair(std::string_view certificate_pem,
                                                   std::string_view key_pem);

// Whether LAUNCHER_MOCK_CERTS is "true".
bool UseMockCertificates();
// The pair in /certs, which is refused unless UseMockCertificates.
Result<certer::Issued> ReadDevelopmentPair(std::string_view domain);

// Obtains certificates from the cloud. All requests share one state file, so they take turns.
class Enroller {
 public:
  // With no client, the enrolment's own.
  Enroller(std::string dir, std::optional<http::Client> client, Clock& clock)
      : dir_(std::move(dir)), client_(std::move(client)), clock_(clock) {}

  // Where a pending request is kept. The caller creates it.
  const std::string& dir() const { return dir_; }

  // Waits for its turn, and then for up to ten minutes.
  Result<certer::Issued> Request(const Context& ctx, const std::string& domain,
                                 const std::string& service_url);

 private:
  const std::string dir_;
  const std::optional<http::Client> client_;
  Clock& clock_;
  std::mutex turn_;
};

}  // namespace tovak::setup
