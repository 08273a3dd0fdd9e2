/*
 * Draws random bytes, hashes passwords through crypt(3) and seals data with AES-GCM. Hashing and
 * checking a password share one helper, which takes either a new setting or a stored hash; sealing
 * and opening share another, which runs the cipher in either direction. Sealing lays out nonce,
 * ciphertext and tag in the order that opening takes them apart. Refused input gives an error or
 * false, but a failing random source throws.
 */
#include "base/crypto/secret.h"

#include <crypt.h>
#include <sys/random.h>

#include <optional>
#include <system_error>

#include "base/crypto/encoding.h"
#include "base/crypto/openssl.h"
#include "base/os/fd.h"

namespace tovak::crypto {
namespace {

using openssl::Bytes;
using openssl::Own;
using openssl::Require;
using openssl::Writable;

constexpr size_t kBcryptPasswordBytes = 72;

// None when the setting or the password is refused.
std::optional<std::string> cryptWith(std::string_view password, const char* setting) {
  // crypt reads a C string and would stop at the NUL, so "ab\0cd" would get the same hash as "ab".
  if (password.contains('\0')) return std::nullopt;
  // libxcrypt refuses a very long password even where it would read only the start.
  if (std::string_view(setting).starts_with("$2")) {
    password = password.substr(0, kBcryptPasswordBytes);
  }
  // The work area is tens of kilobytes, so it lives on the heap. The result points into it and is
  // copied out before it is freed.
  auto scratch = std::make_unique<crypt_data>();
  const char* hash =
      crypt_rn(std::string(password).c_str(), setting, scratch.get(), sizeof *scratch);
  if (!hash) return std::nullopt;
  return hash;
}

// Encrypts and fills `tag`, or decrypts and checks it.
enum class Direction { kOpen, kSeal };
// `key` must have passed checkAesKey, since its length picks the cipher: 32 bytes select
// "aes-256-gcm". `tag` must hold kGcmTagSize bytes; it is read when opening and overwritten when
// sealing.
Result<std::string> runGcm(Direction direction, std::string_view key, std::string_view nonce,
                           std::string_view input, std::string& tag) {
  // EVP_CipherUpdate takes the length as an int.
  if (input.size() > INT_MAX) return Fail("input too long");
  bool seal = direction == Direction::kSeal;
  const EVP_CIPHER* cipher =
      EVP_get_cipherbyname(fmt::format("aes-{}-gcm", key.size() * 8).c_str());
  auto state = Own<EVP_CIPHER_CTX_free>(EVP_CIPHER_CTX_new());
  std::string output(input.size(), '\0');
  int size = 0;
  Require(state &&
          EVP_CipherInit_ex(state.get(), cipher, nullptr, Bytes(key), Bytes(nonce), seal) &&
          EVP_CipherUpdate(state.get(), Writable(output), &size, Bytes(input), input.size()));
  // The expected tag must be in place before the final call, which compares it. When sealing, the
  // tag exists only after that call.
  if (!seal)
    Require(EVP_CIPHER_CTX_ctrl(state.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()));
  // Until this succeeds the decrypted bytes are unauthenticated, so a mismatch drops them and
  // returns only the error.
  if (!EVP_CipherFinal_ex(state.get(), Writable(output) + size, &size)) {
    return openssl::Reject("cipher: message authentication failed");
  }
  if (seal)
    Require(EVP_CIPHER_CTX_ctrl(state.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag.data()));
  return output;
}

Result<void> checkAesKey(std::string_view key) {
  if (!IsAesKey(key)) return Fail("invalid AES key size {}", key.size());
  return {};
}

}  // namespace

std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  // getrandom may deliver fewer bytes than asked, so the loop goes on behind those already filled.
  for (size_t filled = 0; filled < count;) {
    ssize_t got = os::Retry([&] { return getrandom(bytes.data() + filled, count - filled, 0); });
    if (got < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    filled += got;
  }
  return bytes;
}

std::string RandomUuid() {
  std::string bytes = RandomBytes(16);
  // The upper bits are fixed and the rest stay random: 0xab becomes 0x4b here, and 0xff becomes
  // 0xbf below.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);  // Version.
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);  // Variant.
  std::string uuid = HexEncode(bytes);
  // The offsets count the dashes already inserted, so they must go in ascending order.
  for (size_t dash : {8, 13, 18, 23}) uuid.insert(dash, 1, '-');
  return uuid;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // The sizes must match first, because the comparison reads a.size() bytes from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> BcryptHash(std::string_view password, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Without random bytes from the caller, the library draws the salt itself.
  if (!crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting)) {
    return FailErrno("bcrypt: cost {}", cost);
  }
  auto hash = cryptWith(password, setting);
  if (!hash) return Fail("bcrypt: password cannot be hashed");
  return *hash;
}

bool PasswordMatches(std::string_view password, const std::string& hash) {
  // A stored hash begins with its method, cost and salt, so it serves as the setting, and the
  // right password reproduces it whole.
  auto computed = cryptWith(password, hash.c_str());
  return computed && ConstantTimeEqual(*computed, hash);
}

bool IsAesKey(std::string_view key) {
  return key.size() == 16 || key.size() == 24 || key.size() == 32;
}

Result<std::string> SealAesGcm(std::string_view key, std::string_view plain) {
  TRY(checkAesKey(key));
  // GCM breaks down if a nonce repeats under one key, so each call draws a new one.
  std::string nonce = RandomBytes(kGcmNonceSize);
  std::string tag(kGcmTagSize, '\0');
  std::string ciphertext = TRY(runGcm(Direction::kSeal, key, nonce, plain, tag));
  return nonce + ciphertext + tag;
}

Result<std::string> OpenAesGcm(std::string_view key, std::string_view sealed) {
  TRY(checkAesKey(key));
  // The shortest sealed form is 12 + 16 = 28 bytes, which is that of an empty text.
  if (sealed.size() < kGcmNonceSize + kGcmTagSize) return Fail("input too short");
  std::string tag(sealed.substr(sealed.size() - kGcmTagSize));
  sealed.remove_suffix(kGcmTagSize);
  return runGcm(Direction::kOpen, key, sealed.substr(0, kGcmNonceSize),
                sealed.substr(kGcmNonceSize), tag);
}

}  // namespace tovak::crypto
