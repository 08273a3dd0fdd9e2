/*
 * Fixes the choices that base/crypto leaves open: the PEM type of a certificate, the spelling of
 * its digest, the size of a key and the subject of a request. Fingerprint and thumbprint start
 * from the same digits, so they always describe the same hash. Independently of any call, static
 * initialisation registers the texts of loading failures with tqerror.
 */
#include "core/pkg/crypto/cert.h"

#include "base/crypto/encoding.h"
#include "base/text/text.h"
#include "core/cmd/ovix/tqerror/tqerror.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::crypto {
namespace {

// The entries are registered as plain text, so each has to keep step with the wording of the error
// it stands for.
constexpr const char* kLoadingFailures[] = {
    "Error validating certificate format",
    "tls: failed to find any PEM data in certificate input",
    ("tls: failed to find certificate PEM data in certificate input, but did find a private key; "
     "PEM inputs may have been switched"),
    "tls: found a certificate rather than a key in the PEM for the private key",
    "tls: private key type does not match public key type",
    "tls: private key does not match public key",
    "tls: unknown public key algorithm",
    "tls: found unknown private key type in PKCS#8 wrapping",
    "tls: failed to parse private key",
    "ssh: this private key is passphrase protected",
    "empty password",
    "private key with passphrase is not supported",
    "private key is invalid",
    "crypto: invalid pem block",
    "DSA private key not supported",
};

// Here and not in a file of its own, which the linker would leave out.
[[maybe_unused]] const bool kRegistered = [] {
  // The constant exists only so that its initialiser runs this loop once.
  for (const char* failure : kLoadingFailures) {
    tqerror::Default().RegisterString(
        failure, tqerror::Template(tqerror::kCertificateError, "certificate error: {}"));
  }
  return true;
}();

// The letter case matters beyond looks: the thumbprint encodes these characters, so lower case
// would change it.
std::string digestDigits(const Certificate& certificate) {
  return text::ToUpper(Sha256Hex(certificate.Der()));
}

}  // namespace

Result<void> ValidateCertificateFormat(std::string_view pem) {
  std::vector<PemBlock> blocks = PemDecode(pem);
  if (blocks.empty()) return Fail("error decoding certificate");
  // The block's content is not parsed, so passing does not mean that the certificate can be
  // loaded.
  if (!text::EqualFold(blocks[0].type, "certificate")) {
    return Fail("error validating certificate format");
  }
  return {};
}

std::string GetCertificateFingerprint(const Certificate& certificate) {
  std::string fingerprint = digestDigits(certificate);
  // Each insertion moves the rest by one, hence steps of 3: "AB01CD" becomes "AB:01CD" at 2 and
  // "AB:01:CD" at 5, and 8 is then the size. The full 64 digits grow to 95 characters.
  for (size_t at = 2; at < fingerprint.size(); at += 3) fingerprint.insert(at, ":");
  return fingerprint;
}

std::string GetCertificateThumbprint(const Certificate& certificate) {
  // Encoding 64 characters gives 86, where the 32 raw bytes would give 43.
  return Base64Encode(digestDigits(certificate), Base64::kRawUrl);
}

Result<PrivateKey> GeneratePrivateKey() { return PrivateKey::GenerateRsa(2048); }

Result<std::string> GenerateX509CSR(const PrivateKey& key, const std::string& common_name) {
  return CreateCsr(key, {.country = buildsettings::kCsrCountry,
                         .province = buildsettings::kCsrProvince,
                         .locality = buildsettings::kCsrLocality,
                         .organization = "Tovak",
                         .organizational_unit = "PKI",
                         .common_name = common_name});
}

std::string ConvertPrivateKeyToPemFormat(const PrivateKey& key) { return key.TraditionalPem(); }

}  // namespace tovak::crypto
