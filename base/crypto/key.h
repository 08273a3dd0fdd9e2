// Asymmetric keys. They are immutable, cheap to copy and safe to share between threads.

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/crypto/hash.h"
#include "base/error/error.h"

struct evp_pkey_st;

namespace tovak::crypto {

enum class KeyType { kRsa, kEcdsa, kEd25519, kOther };

// Signatures have the form that JWS uses: PKCS #1 v1.5 for RSA, fixed-width R then S for ECDSA,
// and plain Ed25519, which ignores `hash`.
class PublicKey {
 public:
  // From DER in the public-key-info (PKIX) encoding.
  static Result<PublicKey> Parse(std::string_view der);
  // Takes over one reference.
  explicit PublicKey(evp_pkey_st* key);

  KeyType type() const;
  std::string type_name() const;  // "RSA", "EC", "ED25519", ...
  int bits() const;
  std::string curve() const;  // "P-256"; empty for a key that is not ECDSA.

  std::string Der() const;
  std::string Pem() const;
  bool Verify(std::string_view message, std::string_view signature,
              Hash hash = Hash::kSha256) const;

  bool operator==(const PublicKey& other) const;
  evp_pkey_st* native() const { return key_.get(); }

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

class PrivateKey {
 public:
  static Result<PrivateKey> GenerateRsa(int bits = 2048);
  static Result<PrivateKey> GenerateEcdsa(const std::string& curve = "P-256");
  static Result<PrivateKey> GenerateEd25519();

  // From unencrypted DER in PKCS #1, PKCS #8 or SEC 1 form.
  static Result<PrivateKey> Parse(std::string_view der);
  // From the first block whose type ends in "PRIVATE KEY".
  static Result<PrivateKey> ParsePem(std::string_view text);

  const PublicKey& Public() const { return pair_; }

  // PKCS #8, in a "PRIVATE KEY" block.
  std::string Pem() const;
  // The algorithm's own form: PKCS #1 ("RSA PRIVATE KEY") or SEC 1 ("EC PRIVATE KEY"). Ed25519 has
  // none and gives PKCS #8.
  std::string TraditionalDer() const;
  std::string TraditionalPem() const;

  Result<std::string> Sign(std::string_view message, Hash hash = Hash::kSha256) const;

  evp_pkey_st* native() const { return pair_.native(); }

 private:
  explicit PrivateKey(evp_pkey_st* key) : pair_(key) {}
  static Result<PrivateKey> adopt(evp_pkey_st* generated);

  PublicKey pair_;
};

}  // namespace tovak::crypto
