// Making, comparing and protecting secrets.

#pragma once

#include <string>
#include <string_view>

#include "base/error/error.h"

namespace tovak::crypto {

// From the kernel's secure source. These throw rather than hand out anything guessable.
std::string RandomBytes(size_t count);
// A version 4 UUID in lower case.
std::string RandomUuid();

// Takes a time that depends on the lengths alone.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// A salted hash in crypt(3) form, "$2b$12$...". Only the first 72 bytes of a password count; one
// that holds a NUL is refused.
Result<std::string> BcryptHash(std::string_view password, int cost);
// Whether `hash`, in any crypt(3) form, is that of `password`.
bool PasswordMatches(std::string_view password, const std::string& hash);

// AES-GCM without additional data, under a key of 16, 24 or 32 bytes. The sealed form is a random
// nonce, the ciphertext and the tag.
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;
bool IsAesKey(std::string_view key);
Result<std::string> SealAesGcm(std::string_view key, std::string_view plain);
Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed);

}  // namespace tovak::crypto
