#pragma once

#include <string>
#include <string_view>

#include "base/crypto/encoding.h"
#include "base/crypto/secret.h"

namespace tovak::keys {

// An AES-GCM key. With a length other than 16, 24 or 32 bytes, sealing and opening both fail.
class Key {
 public:
  explicit Key(std::string bytes) : bytes_(std::move(bytes)) {}

  size_t Size() const { return bytes_.size(); }
  size_t NonceSize() const { return crypto::IsAesKey(bytes_) ? crypto::kGcmNonceSize : 0; }
  size_t TagSize() const { return crypto::IsAesKey(bytes_) ? crypto::kGcmTagSize : 0; }

  Result<std::string> Seal(std::string_view data) const { return crypto::SealAesGcm(bytes_, data); }
  Result<std::string> Open(std::string_view sealed) const {
    return crypto::OpenAesGcm(bytes_, sealed);
  }

  // The same, with the sealed form in padded base64url.
  Result<std::string> SealB64(std::string_view data) const {
    return crypto::Base64Encode(TRY(Seal(data)), crypto::Base64::kUrl);
  }
  Result<std::string> OpenB64(std::string_view text) const {
    return Open(TRY(crypto::Base64Decode(text, crypto::Base64::kUrl)));
  }
  Result<std::string> SealString(std::string_view text) const { return SealB64(text); }
  Result<std::string> OpenString(std::string_view text) const { return OpenB64(text); }

 private:
  std::string bytes_;
};

}  // namespace tovak::keys
