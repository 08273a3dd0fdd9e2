// Glue to OpenSSL, for the source files of this folder only.

#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "base/crypto/hash.h"
#include "base/error/error.h"

namespace tovak::crypto::openssl {

// Own<BIO_free>(BIO_new(...)) frees the object when the scope ends.
template <auto Free, typename T>
auto Own(T* object) {
  return std::unique_ptr<T, decltype([](T* owned) { Free(owned); })>(object);
}

inline const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

inline unsigned char* Writable(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

// For the calls that can fail only for want of memory.
inline void Require(bool succeeded) {
  if (!succeeded) throw std::bad_alloc();
}

// Fails with `message` alone. An entry left in the thread's error queue would be blamed on the
// next TLS call, so every failure goes through one of these two.
inline Failure Reject(std::string_view message) {
  ERR_clear_error();
  return Fail("{}", message);
}

// Fails as "<action>: <OpenSSL's reason>".
inline Failure Failed(std::string_view action) {
  const char* reason = ERR_reason_error_string(ERR_peek_error());
  return Reject(fmt::format("{}: {}", action, reason ? reason : "unknown error"));
}

// Runs one of the i2d functions.
template <typename T>
std::string ToDer(int (*encode)(const T*, unsigned char**), const T* object) {
  int size = encode(object, nullptr);
  Require(size > 0);
  std::string der(size, '\0');
  unsigned char* out = Writable(der);
  encode(object, &out);
  return der;
}

// Runs one of the d2i functions; null when it fails.
template <typename T>
T* FromDer(T* (*decode)(T**, const unsigned char**, long), std::string_view der) {
  const unsigned char* in = Bytes(der);
  return decode(nullptr, &in, static_cast<long>(der.size()));
}

const EVP_MD* Algorithm(Hash hash);

// The digest to sign with: none for Ed25519, which takes the message whole.
inline const EVP_MD* SigningDigest(const EVP_PKEY* key, Hash hash) {
  return EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519 ? nullptr : Algorithm(hash);
}

}  // namespace tovak::crypto::openssl
