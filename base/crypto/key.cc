/*
 * Wraps OpenSSL key handles to parse, generate, encode, compare, sign and verify. A private key
 * keeps its whole pair inside a PublicKey, so both classes work on one reference-counted handle
 * and share the queries for type and size. OpenSSL signs and checks ECDSA in DER, so Sign turns
 * its output into fixed-width R and S, and Verify turns that form back before it checks. Bad input
 * to a parser comes back as an error, while a failed check or comparison is just false.
 */
#include "base/crypto/key.h"

#include <openssl/ec.h>
#include <openssl/x509.h>

#include "base/crypto/encoding.h"
#include "base/crypto/openssl.h"

namespace tovak::crypto {
namespace {

using openssl::Bytes;
using openssl::FromDer;
using openssl::Own;
using openssl::Require;
using openssl::ToDer;
using openssl::Writable;

// OpenSSL speaks DER for ECDSA; these two convert from and to R and S of `width` bytes each.
std::string ecdsaFromDer(std::string_view der, int width) {
  auto pair = Own<ECDSA_SIG_free>(FromDer(d2i_ECDSA_SIG, der));
  Require(pair != nullptr);
  std::string fixed(2 * width, '\0');
  // Padding on the left with zeros keeps each number in its own half, however small it is. On
  // P-256 the width is 32, so R fills bytes 0 to 31 and S bytes 32 to 63.
  BN_bn2binpad(ECDSA_SIG_get0_r(pair.get()), Writable(fixed), width);
  BN_bn2binpad(ECDSA_SIG_get0_s(pair.get()), Writable(fixed) + width, width);
  return fixed;
}

// `fixed` must hold 2 * width bytes: both halves are read by offset, without a look at the size.
// Verify checks that first.
std::string ecdsaToDer(std::string_view fixed, int width) {
  auto pair = Own<ECDSA_SIG_free>(ECDSA_SIG_new());
  // Once set0 succeeds the pair owns both numbers, so they are not freed here.
  Require(pair && ECDSA_SIG_set0(pair.get(), BN_bin2bn(Bytes(fixed), width, nullptr),
                                 BN_bin2bn(Bytes(fixed) + width, width, nullptr)));
  return ToDer(i2d_ECDSA_SIG, pair.get());
}

// Rounds up to whole bytes: 256 bits give 32, and the 521 bits of P-521 give 66.
int widthOf(const PublicKey& key) { return (key.bits() + 7) / 8; }

}  // namespace

Result<PublicKey> PublicKey::Parse(std::string_view der) {
  EVP_PKEY* key = FromDer(d2i_PUBKEY, der);
  if (!key) return openssl::Reject("x509: malformed public key");
  return PublicKey(key);
}

// Copies share the handle, and the last one to go frees it.
PublicKey::PublicKey(evp_pkey_st* key) : key_(key, EVP_PKEY_free) {}

KeyType PublicKey::type() const {
  switch (EVP_PKEY_get_base_id(native())) {
    case EVP_PKEY_RSA:
      return KeyType::kRsa;
    case EVP_PKEY_EC:
      return KeyType::kEcdsa;
    case EVP_PKEY_ED25519:
      return KeyType::kEd25519;
    default:
      return KeyType::kOther;
  }
}

std::string PublicKey::type_name() const {
  const char* name = EVP_PKEY_get0_type_name(native());
  return name ? name : "unknown";
}

int PublicKey::bits() const { return EVP_PKEY_get_bits(native()); }

std::string PublicKey::curve() const {
  char group[80] = "";
  if (type() != KeyType::kEcdsa) return "";
  EVP_PKEY_get_group_name(native(), group, sizeof group, nullptr);
  // OpenSSL reports P-256 as "prime256v1", which this maps to the NIST name. A curve without one,
  // such as secp256k1, keeps OpenSSL's name.
  const char* nist = EC_curve_nid2nist(OBJ_sn2nid(group));
  return nist ? nist : group;
}

std::string PublicKey::Der() const { return ToDer(i2d_PUBKEY, native()); }

std::string PublicKey::Pem() const { return PemEncode("PUBLIC KEY", Der()); }

bool PublicKey::Verify(std::string_view message, std::string_view signature, Hash hash) const {
  std::string encoded(signature);
  if (type() == KeyType::kEcdsa) {
    // A signature of any other length cannot be R then S for this curve. P-256 takes exactly 64
    // bytes, P-521 takes 132.
    if (std::cmp_not_equal(signature.size(), 2 * widthOf(*this))) return false;
    encoded = ecdsaToDer(signature, widthOf(*this));
  }
  auto state = Own<EVP_MD_CTX_free>(EVP_MD_CTX_new());
  // A bad signature may leave entries in the error queue. They go when the function returns, after
  // the result is known.
  Defer forget_errors(ERR_clear_error);
  return state &&
         EVP_DigestVerifyInit(state.get(), nullptr, openssl::SigningDigest(native(), hash), nullptr,
                              native()) == 1 &&
         EVP_DigestVerify(state.get(), Bytes(encoded), encoded.size(), Bytes(message),
                          message.size()) == 1;
}

bool PublicKey::operator==(const PublicKey& other) const {
  Defer forget_errors(ERR_clear_error);
  // EVP_PKEY_eq gives 0 for different keys but negative numbers for different types or an
  // unsupported comparison, so only 1 means equal.
  return EVP_PKEY_eq(native(), other.native()) == 1;
}

// The generators all end here: null becomes an error with OpenSSL's reason, and anything else
// passes into the new key's ownership.
Result<PrivateKey> PrivateKey::adopt(evp_pkey_st* generated) {
  if (!generated) return openssl::Failed("generate key");
  return PrivateKey(generated);
}

Result<PrivateKey> PrivateKey::GenerateRsa(int bits) {
  return adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

Result<PrivateKey> PrivateKey::GenerateEcdsa(const std::string& curve) {
  return adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str()));
}

Result<PrivateKey> PrivateKey::GenerateEd25519() {
  return adopt(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
}

Result<PrivateKey> PrivateKey::Parse(std::string_view der) {
  Defer forget_errors(ERR_clear_error);  // Of the forms that were tried in vain.
  EVP_PKEY* key = FromDer(d2i_AutoPrivateKey, der);
  if (!key) return Fail("tls: failed to parse private key");
  return PrivateKey(key);
}

Result<PrivateKey> PrivateKey::ParsePem(std::string_view text) {
  std::vector<PemBlock> blocks = PemDecode(text);
  for (const PemBlock& block : blocks) {
    // The suffix covers "RSA PRIVATE KEY" and "EC PRIVATE KEY" too. Blocks before it, such as "EC
    // PARAMETERS", are skipped; if the first match does not parse, later ones are not tried.
    if (block.type.ends_with("PRIVATE KEY")) return Parse(block.bytes);
  }
  if (blocks.empty()) return Fail("tls: failed to find any PEM data in key input");
  if (blocks.front().type == "CERTIFICATE") {
    return Fail("tls: found a certificate rather than a key in the PEM for the private key");
  }
  return Fail("tls: failed to find a private key in key input");
}

std::string PrivateKey::Pem() const {
  auto info = Own<PKCS8_PRIV_KEY_INFO_free>(EVP_PKEY2PKCS8(native()));
  Require(info != nullptr);
  return PemEncode("PRIVATE KEY", ToDer(i2d_PKCS8_PRIV_KEY_INFO, info.get()));
}

std::string PrivateKey::TraditionalDer() const { return ToDer(i2d_PrivateKey, native()); }

std::string PrivateKey::TraditionalPem() const {
  switch (pair_.type()) {
    case KeyType::kRsa:
      return PemEncode("RSA PRIVATE KEY", TraditionalDer());
    case KeyType::kEcdsa:
      return PemEncode("EC PRIVATE KEY", TraditionalDer());
    default:
      return Pem();
  }
}

Result<std::string> PrivateKey::Sign(std::string_view message, Hash hash) const {
  auto state = Own<EVP_MD_CTX_free>(EVP_MD_CTX_new());
  // This size is an upper limit. The DER form of an ECDSA signature varies in length, so the
  // string is cut to what was written before it is converted.
  std::string signature(EVP_PKEY_get_size(native()), '\0');
  size_t size = signature.size();
  if (!state ||
      EVP_DigestSignInit(state.get(), nullptr, openssl::SigningDigest(native(), hash), nullptr,
                         native()) != 1 ||
      EVP_DigestSign(state.get(), Writable(signature), &size, Bytes(message), message.size()) !=
          1) {
    return openssl::Failed("sign");
  }
  signature.resize(size);
  return pair_.type() == KeyType::kEcdsa ? ecdsaFromDer(signature, widthOf(pair_)) : signature;
}

}  // namespace tovak::crypto
