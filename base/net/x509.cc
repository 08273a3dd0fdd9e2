#include "base/net/x509.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "base/net/address.h"
#include "base/text/text.h"

namespace tovak::net::x509 {
namespace {

Result<std::shared_ptr<X509_STORE>> roots(const std::string& pem) {
  if (pem.empty()) return crypto::SystemRoots();
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), Free());
  for (const auto& root : TRY(crypto::Certificate::ParsePem(pem), "trusted roots")) {
    X509_STORE_add_cert(store.get(), root.native());
  }
  return store;
}

Result<Owned<STACK_OF(X509)>> parseChain(const Chain& chain) {
  if (chain.empty()) return Fail("x509: no certificate");
  std::vector<crypto::Certificate> certificates;
  for (const std::string& der : chain) certificates.push_back(TRY(crypto::Certificate::Parse(der)));
  return ToStack(certificates);
}

Result<void> expectName(X509_VERIFY_PARAM* parameters, const std::string& server_name) {
  X509_VERIFY_PARAM_set_hostflags(
      parameters, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const std::string name(text::TrimSuffix(server_name, "."));
  const auto ip = Ip::Parse(name);
  // OpenSSL takes an empty name for "any", and a leading dot for "any below".
  const bool set =
      ip ? X509_VERIFY_PARAM_set1_ip(parameters, ip->bytes().data(), ip->bytes().size())
         : !name.empty() && !name.starts_with('.') &&
               X509_VERIFY_PARAM_set1_host(parameters, name.data(), name.size());
  if (!set) return Fail("x509: cannot verify the server name {}", text::Quote(server_name));
  return {};
}

Error explain(int code, const Expectation& expected) {
  switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kErrCertificateExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return kErrUnknownAuthority;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return {kErrWrongHost, "certificate is not valid for " + expected.server_name.value_or("")};
    default:
      return Error(X509_verify_cert_error_string(code));
  }
}

}  // namespace

Owned<STACK_OF(X509)> ToStack(std::span<const crypto::Certificate> certificates) {
  Owned<STACK_OF(X509)> stack(sk_X509_new_null());
  for (const auto& certificate : certificates) {
    X509_add_cert(stack.get(), certificate.native(), X509_ADD_FLAG_UP_REF);
  }
  return stack;
}

Chain ToChain(STACK_OF(X509) * certificates) {
  Chain chain;
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(sk_X509_value(certificates, i), &der);
    chain.emplace_back(der, der + std::max(size, 0));
    OPENSSL_free(der);
  }
  return chain;
}

Result<void> Verify(const Chain& chain, const Expectation& expected) {
  Defer forget(ERR_clear_error);
  const auto certificates = TRY(parseChain(chain));
  const auto store = TRY(roots(expected.roots_pem));
  const Owned<X509_STORE_CTX> verifier(X509_STORE_CTX_new());
  if (!verifier || !X509_STORE_CTX_init(verifier.get(), store.get(),
                                        sk_X509_value(certificates.get(), 0), certificates.get())) {
    return Fail("x509: cannot set up verification");
  }
  X509_STORE_CTX_set_default(verifier.get(), expected.server_name ? "ssl_server" : "ssl_client");
  X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(verifier.get());
  X509_VERIFY_PARAM_set_auth_level(parameters, 1);
  // Whatever is trusted is an anchor, self-signed or not.
  X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
  if (expected.at) X509_VERIFY_PARAM_set_time(parameters, expected.at->unix_seconds());
  if (expected.server_name) TRY(expectName(parameters, *expected.server_name));

  if (X509_verify_cert(verifier.get()) == 1) return {};
  const int code = X509_STORE_CTX_get_error(verifier.get());
  return Fail(explain(code, expected).Mark(kErrCertificate).With(Refusal{code}), "x509");
}

}  // namespace tovak::net::x509
