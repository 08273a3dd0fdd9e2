// X.509 certificates, signing requests and path validation.

#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/key.h"
#include "base/error/error.h"
#include "base/time/time.h"

struct x509_st;
struct x509_store_st;

namespace tovak::crypto {

// A distinguished name. Empty attributes are absent; of a repeated one the first is read.
struct Name {
  std::string country;
  std::string province;
  std::string locality;
  std::string organization;
  std::string organizational_unit;
  std::string common_name;
};

// Immutable, cheap to copy and safe to share between threads.
class Certificate {
 public:
  static Result<Certificate> Parse(std::string_view der);
  // Every "CERTIFICATE" block in order, which may be none. Fails on one that does not parse.
  static Result<std::vector<Certificate>> ParsePem(std::string_view text);
  // Takes over one reference.
  explicit Certificate(x509_st* certificate);

  std::string Der() const;
  std::string Pem() const;

  Name subject() const;
  Name issuer() const;
  std::vector<std::string> dns_names() const;
  Time not_before() const;
  Time not_after() const;
  Result<PublicKey> public_key() const;
  // By dotted object identifier.
  bool HasExtension(const std::string& oid) const;

  // Checks the signature and nothing else. MD5 and older are refused; SHA-1 is not.
  Result<void> CheckSignatureFrom(const Certificate& issuer) const;

  bool operator==(const Certificate& other) const;
  x509_st* native() const { return certificate_.get(); }

 private:
  std::shared_ptr<x509_st> certificate_;
};

// The blocks of the certificates, one after the other.
std::string ToPem(std::span<const Certificate> chain);

// A chain, leaf first and never empty, with the leaf's private key.
struct KeyPair {
  std::vector<Certificate> chain;
  PrivateKey key;

  // Fails as in "tls: private key does not match public key".
  static Result<KeyPair> Parse(std::string_view certificate_pem, std::string_view key_pem);
};

// A PKCS #10 request as DER, signed with SHA-256. Its PEM type is "CERTIFICATE REQUEST".
Result<std::string> CreateCsr(const PrivateKey& key, const Name& subject,
                              std::span<const std::string> dns_names = {});

// A bare certificate that vouches only for itself.
Result<Certificate> CreateSelfSigned(const PrivateKey& key, const Name& subject, Time not_before,
                                     Time not_after);

enum class KeyUsage { kAny, kServerAuth, kClientAuth };

struct VerifyOptions {
  std::vector<Certificate> roots;  // Each is an anchor, self-signed or not.
  std::vector<Certificate> intermediates;
  Time time;                     // Zero means now.
  std::vector<KeyUsage> usages;  // The path must allow one of them. Empty means kServerAuth.
  std::string dns_name;          // Checked unless empty.
  bool system_roots = false;     // Trusts SystemRoots() in place of `roots`.
};

// The authorities that the system trusts, which SSL_CERT_FILE and SSL_CERT_DIR move.
std::shared_ptr<x509_store_st> SystemRoots();

inline constexpr ErrorKind kErrUnknownAuthority{"x509: certificate signed by unknown authority"};
inline constexpr ErrorKind kErrCertificateInvalid{"x509: certificate is not valid"};
inline constexpr ErrorKind kErrHostname{"x509: certificate is not valid for the host name"};
inline constexpr ErrorKind kErrConstraintViolation{"x509: certificate violates a name constraint"};
inline constexpr ErrorKind kErrInsecureAlgorithm{"x509: insecure signature algorithm"};

// Path validation by RFC 5280. Fails with one of the first four kinds above.
Result<void> Verify(const Certificate& certificate, const VerifyOptions& options);

}  // namespace tovak::crypto
