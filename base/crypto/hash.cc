/*
 * Computes digests with OpenSSL, for strings at once or for files piece by piece. Everything goes
 * through Hasher, which is fed by Update and read by Finish; a failing OpenSSL call goes to
 * openssl::Require rather than to the caller as a Result.
 */
#include "base/crypto/hash.h"

#include "base/crypto/encoding.h"
#include "base/crypto/openssl.h"
#include "base/os/file.h"

namespace tovak::crypto {

const EVP_MD* openssl::Algorithm(Hash hash) {
  switch (hash) {
    case Hash::kSha1:
      // OpenSSL owns the returned descriptions, so callers must not free them.
      return EVP_sha1();
    case Hash::kSha256:
      return EVP_sha256();
    case Hash::kSha384:
      return EVP_sha384();
    case Hash::kSha512:
      return EVP_sha512();
  }
  std::unreachable();
}

Hasher::Hasher(Hash hash) : state_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  openssl::Require(state_ && EVP_DigestInit_ex2(state_.get(), openssl::Algorithm(hash), nullptr));
}

void Hasher::Update(std::string_view data) {
  openssl::Require(EVP_DigestUpdate(state_.get(), data.data(), data.size()));
}

std::string Hasher::Finish() {
  std::string digest(EVP_MD_CTX_get_size(state_.get()), '\0');
  // Starting again with a null algorithm keeps the current one, so the hasher is ready for new
  // data after Finish.
  openssl::Require(EVP_DigestFinal_ex(state_.get(), openssl::Writable(digest), nullptr) &&
                   EVP_DigestInit_ex2(state_.get(), nullptr, nullptr));
  return digest;
}

std::string Hasher::FinishHex() { return HexEncode(Finish()); }

std::string Digest(Hash hash, std::string_view data) {
  Hasher hasher(hash);
  hasher.Update(data);
  return hasher.Finish();
}

std::string Sha1Hex(std::string_view data) { return HexEncode(Digest(Hash::kSha1, data)); }

std::string Sha256Hex(std::string_view data) { return HexEncode(Digest(Hash::kSha256, data)); }

Result<std::string> Sha256File(const Context& ctx, const std::string& path) {
  auto file = TRY(os::File::Open(path));
  Hasher hasher;
  TRY(file.CopyTo([&](std::string_view data) {
    hasher.Update(data);
    // The context's answer is the result of the callback, so a cancelled context ends the copy
    // with its error and no digest is returned.
    return ctx.Check();
  }));
  return hasher.FinishHex();
}

}  // namespace tovak::crypto
