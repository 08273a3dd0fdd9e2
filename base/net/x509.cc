#include "base/net/x509.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <map>

#include "base/net/address.h"
#include "base/sync/guarded.h"
#include "base/text/text.h"

namespace tovak::net::x509 {
namespace {

Owned<BIO> reader(const std::string& text) {
  return Owned<BIO>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Without this OpenSSL would ask the terminal for the password of an encrypted block.
int noPassword(char*, int, int, void*) { return -1; }

Owned<STACK_OF(X509)> readCertificates(const std::string& pem) {
  Owned<STACK_OF(X509)> certificates(sk_X509_new_null());
  const auto in = reader(pem);
  while (X509* next = PEM_read_bio_X509(in.get(), nullptr, noPassword, nullptr)) {
    sk_X509_push(certificates.get(), next);
  }
  ERR_clear_error();
  return certificates;
}

// Reading the system's roots takes many milliseconds, so it is done once for each place.
std::shared_ptr<X509_STORE> systemRoots() {
  auto variable = [](const char* name) { return std::getenv(name) ? std::getenv(name) : ""; };
  static auto& stores = *new Guarded<std::map<std::string, std::shared_ptr<X509_STORE>>>;
  const auto locked = stores.Lock();
  auto& store = (*locked)[fmt::format("{}\n{}", variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR"))];
  if (!store) {
    store.reset(X509_STORE_new(), Free());
    X509_STORE_set_default_paths(store.get());
  }
  return store;
}

std::shared_ptr<X509_STORE> roots(const std::string& pem) {
  if (pem.empty()) return systemRoots();
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), Free());
  const auto certificates = readCertificates(pem);
  for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
    X509_STORE_add_cert(store.get(), sk_X509_value(certificates.get(), i));
  }
  return store;
}

Result<Owned<STACK_OF(X509)>> parseChain(const Chain& chain) {
  if (chain.empty()) return Fail("x509: no certificate");
  Owned<STACK_OF(X509)> certificates(sk_X509_new_null());
  for (const std::string& der : chain) {
    X509* parsed = d2i_X509_bio(reader(der).get(), nullptr);
    if (parsed == nullptr) return Fail("x509: malformed certificate");
    sk_X509_push(certificates.get(), parsed);
  }
  return certificates;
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

Result<Identity> Load(const KeyPair& pair) {
  Defer forget(ERR_clear_error);
  Identity identity{.issuers = readCertificates(pair.certificate_pem)};
  identity.leaf.reset(sk_X509_shift(identity.issuers.get()));
  if (!identity.leaf) return Fail("tls: failed to find any PEM data in certificate input");
  identity.key.reset(
      PEM_read_bio_PrivateKey(reader(pair.key_pem).get(), nullptr, noPassword, nullptr));
  if (!identity.key) return Fail("tls: failed to find any PEM data in key input");
  if (X509_check_private_key(identity.leaf.get(), identity.key.get()) != 1) {
    return Fail("tls: private key does not match public key");
  }
  return identity;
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
  const auto store = roots(expected.roots_pem);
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
