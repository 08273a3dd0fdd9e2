#include "backend/cmd/corrin/fs.h"

// OpenSSL would rather have digests taken through its providers, which bring most of the library
// along; the direct functions still work, and need nothing else.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <unistd.h>

namespace tovak::corrin::fs {
namespace {

// From the static library, which brings only this. The shared one would stay mapped for as long as
// the machine runs, its tables relocated in dirty pages, for a few hashes at each update.
Result<std::string> sha256File(const std::string& path) {
  os::File file = TRY(os::File::Open(path));
  SHA256_CTX context;
  SHA256_Init(&context);
  TRY(file.CopyTo([&](std::string_view data) -> Result<void> {
    SHA256_Update(&context, data.data(), data.size());
    return {};
  }));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &context);
  std::string hex;
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

}  // namespace

Result<void> ChownIfPrivileged(os::File& file) {
  return geteuid() == 0 ? file.Chown({.uid = 0, .gid = 0}) : Result<void>();
}

Result<void> CopyFile(const std::string& source, const std::string& destination, const Steps& steps,
                      const Ownership& own) {
  os::File original = TRY(os::File::Open(source), "{}", steps.copy);
  os::Replacement copy =
      TRY(os::Replacement::Begin(destination, {.mode = 0600, .sync = false}), "{}", steps.copy);
  TRY(original.CopyTo(copy.file()), "{}", steps.copy);
  TRY(copy.file().Chmod(0755), "{}", steps.chmod);
  if (own) TRY(own(copy.file()), "{}", steps.chown);
  TRY(copy.file().Sync(), "{}: fsync {}", steps.copy, destination);
  TRY(copy.Commit(), "{}", steps.copy);
  return {};
}

Result<void> WriteFileSync(const std::string& path, std::string_view data, const Ownership& own) {
  os::File file = TRY(os::File::Recreate(path, 0600));
  Defer discard([&] { (void)os::Remove(path); });
  TRY(file.Write(data));
  TRY(file.Chmod(0644));
  TRY(own(file));
  TRY(file.Sync(), "fsync {}", path);
  TRY(file.Close());
  discard.Dismiss();
  return {};
}

Result<std::string> ReadNoFollow(const std::string& path) {
  return TRY(os::File::Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK)).ReadAll(1 << 20);
}

Result<void> VerifySHA256(const std::string& path, const std::string& expected) {
  const std::string actual = TRY(sha256File(path), "hash {}", path);
  if (actual == expected) return {};
  return Fail("hash mismatch for {}: expected {}, got {}", path, expected, actual);
}

}  // namespace tovak::corrin::fs
