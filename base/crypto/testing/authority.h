// Throw-away certificates for tests:
//
//   auto ca = test::Identity::Root();
//   auto server = ca.Issue({.dns_names = {"localhost"}, .ip_addresses = {"127.0.0.1"}});
//   Serve(server.ChainPem(), server.KeyPem());
//   Trust(ca.ChainPem());

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/x509.h"

namespace tovak::test {

struct CertificateSpec {
  std::string common_name = "test";
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  bool is_ca = false;
  Time not_before = Time::Unix(1'577'836'800);  // 2020
  Time not_after = Time::Unix(4'102'444'800);   // 2100
  std::optional<crypto::PrivateKey> key;        // By default a new one on P-256.
  crypto::Hash hash = crypto::Hash::kSha256;
  // As in OpenSSL's configuration: {"extendedKeyUsage", "clientAuth"}, {"1.2.3", "DER:05:00"}.
  std::vector<std::pair<std::string, std::string>> extensions;
};

// A certificate with its key. The chain leads up to the root but holds it only for the root
// itself. Whatever goes wrong throws, and so ends the test.
struct Identity : crypto::KeyPair {
  static Identity Root(std::string common_name = "Test Root");
  static Identity SelfSigned(const CertificateSpec& spec);

  Identity Issue(const CertificateSpec& spec) const;
  // Certifies the key and the subject of a signing request, given as DER.
  crypto::Certificate SignCsr(std::string_view csr, const CertificateSpec& spec = {}) const;

  const crypto::Certificate& certificate() const { return chain.front(); }
  std::string ChainPem() const { return crypto::ToPem(chain); }
  std::string KeyPem() const { return key.Pem(); }
};

}  // namespace tovak::test
