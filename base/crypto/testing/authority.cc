/*
 * Builds short chains of real certificates for tests. Every certificate starts as a signing
 * request, and one function turns it into a signed X.509 certificate, under either its own key or
 * that of an issuing identity. The subject and public key come from the request, and the validity,
 * extensions and digest from the spec. Failures throw rather than return.
 */
#include "base/crypto/testing/authority.h"

#include <openssl/x509v3.h>

#include <atomic>

#include "base/crypto/openssl.h"
#include "base/testing/testing.h"
#include "base/text/text.h"

namespace tovak::test {
namespace {

using crypto::Certificate;
using crypto::PrivateKey;
namespace openssl = crypto::openssl;

void check(bool succeeded) {
  if (!succeeded) Must<void>(openssl::Failed("make test certificate"));
}

auto extensionsOf(const CertificateSpec& spec) {
  auto extensions = spec.extensions;
  // These come after the spec's own extensions, which are added first and unchanged.
  extensions.emplace_back("basicConstraints", spec.is_ca ? "critical,CA:TRUE" : "CA:FALSE");
  extensions.emplace_back("subjectKeyIdentifier", "hash");
  if (spec.is_ca) extensions.emplace_back("keyUsage", "keyCertSign,digitalSignature");
  std::vector<std::string> names;
  for (const std::string& name : spec.dns_names) names.push_back("DNS:" + name);
  for (const std::string& address : spec.ip_addresses) names.push_back("IP:" + address);
  if (!names.empty()) extensions.emplace_back("subjectAltName", text::Join(names, ","));
  return extensions;
}

// Without an issuer the certificate is its own.
Certificate sign(std::string_view csr, const CertificateSpec& spec, X509* issuer,
                 const PrivateKey& issuer_key) {
  // Shared by all issuers and threads, so no two certificates of one process get the same serial
  // number.
  static std::atomic<long> serial = 1;
  auto request = openssl::Own<X509_REQ_free>(openssl::FromDer(d2i_X509_REQ, csr));
  // The request must be signed with the key it asks to certify.
  check(request && X509_REQ_verify(request.get(), X509_REQ_get0_pubkey(request.get())) == 1);

  Certificate certificate(X509_new());
  X509* x = certificate.native();
  // The order below matters for a self-signed certificate: its issuer name is copied from its own
  // subject, which must be set by then.
  if (!issuer) issuer = x;
  check(X509_set_version(x, X509_VERSION_3) &&
        ASN1_INTEGER_set(X509_get_serialNumber(x), serial++) &&
        X509_set_subject_name(x, X509_REQ_get_subject_name(request.get())) &&
        X509_set_issuer_name(x, X509_get_subject_name(issuer)) &&
        X509_set_pubkey(x, X509_REQ_get0_pubkey(request.get())) &&
        ASN1_TIME_set(X509_getm_notBefore(x), spec.not_before.unix_seconds()) &&
        ASN1_TIME_set(X509_getm_notAfter(x), spec.not_after.unix_seconds()));
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, x, nullptr, nullptr, 0);
  // The subject key identifier is a hash of the public key, so the key has to be set before the
  // extensions are made.
  for (const auto& [name, value] : extensionsOf(spec)) {
    auto extension = openssl::Own<X509_EXTENSION_free>(
        X509V3_EXT_nconf(nullptr, &context, name.c_str(), value.c_str()));
    check(extension && X509_add_ext(x, extension.get(), -1));
  }
  // The signature covers all the fields above, so it comes last.
  check(X509_sign(x, issuer_key.native(), openssl::SigningDigest(issuer_key.native(), spec.hash)));
  return Must(Certificate::Parse(certificate.Der()));
}

// A key given in the spec is shared, not generated, so several certificates can be made for the
// same key.
PrivateKey keyOf(const CertificateSpec& spec) {
  return spec.key ? *spec.key : Must(PrivateKey::GenerateEcdsa());
}

// Only the common name travels in the request; sign takes the alternative names straight from the
// spec.
std::string requestOf(const CertificateSpec& spec, const PrivateKey& key) {
  return Must(crypto::CreateCsr(key, {.common_name = spec.common_name}));
}

}  // namespace

Identity Identity::Root(std::string common_name) {
  return SelfSigned({.common_name = std::move(common_name), .is_ca = true});
}

Identity Identity::SelfSigned(const CertificateSpec& spec) {
  PrivateKey own_key = keyOf(spec);
  return {{{sign(requestOf(spec, own_key), spec, nullptr, own_key)}, own_key}};
}

Identity Identity::Issue(const CertificateSpec& spec) const {
  PrivateKey own_key = keyOf(spec);
  Identity issued{{{SignCsr(requestOf(spec, own_key), spec)}, own_key}};
  // A root stays out of the chains it issues. If a root issues A and A issues B, the chain of A is
  // just A, and that of B is B, then A.
  bool is_root = X509_self_signed(certificate().native(), /*verify_signature=*/1) == 1;
  ERR_clear_error();
  if (!is_root) issued.chain.insert(issued.chain.end(), chain.begin(), chain.end());
  return issued;
}

// The subject is that of the request, so common_name in the spec has no effect here.
Certificate Identity::SignCsr(std::string_view csr, const CertificateSpec& spec) const {
  return sign(csr, spec, certificate().native(), key);
}

}  // namespace tovak::test
