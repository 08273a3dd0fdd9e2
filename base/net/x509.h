// Checking a TLS peer's chain against the system's roots or given ones. Private to this folder.

#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "base/crypto/x509.h"
#include "base/net/tls.h"

namespace tovak::net::x509 {

struct Free {
  void operator()(SSL* p) const { SSL_free(p); }
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};

template <typename T>
using Owned = std::unique_ptr<T, Free>;

Owned<STACK_OF(X509)> ToStack(std::span<const crypto::Certificate> certificates);
Chain ToChain(STACK_OF(X509) * certificates);

// The chain is a server's if there is a name for it to carry, else a client's.
struct Expectation {
  std::optional<std::string> server_name;
  std::string roots_pem;
  std::optional<Time> at;
};

// A refusal carries OpenSSL's code for it, from which the alert to send follows.
struct Refusal {
  int code;
};

Result<void> Verify(const Chain& chain, const Expectation& expected);

}  // namespace tovak::net::x509
