/*
 * Streams the executable through the hasher piece by piece, so the whole file need not fit in
 * memory.
 */
#include "backend/pkg/selfversion/selfversion.h"

#include "base/crypto/hash.h"
#include "base/os/env.h"
#include "base/os/file.h"

namespace tovak::selfversion {
namespace {

Result<std::string> hashExecutable() {
  const std::string path = TRY(os::Executable(), "failed to get executable path");
  os::File file = TRY(os::File::Open(path), "failed to open executable");
  crypto::Hasher hasher;
  auto feed = [&](std::string_view piece) -> Result<void> {
    hasher.Update(piece);
    return {};
  };
  TRY(file.CopyTo(feed), "failed to hash executable");
  return hasher.FinishHex();
}

}  // namespace

Result<std::string> GetSelfHash() {
  // Initialised once, even when threads race to the first call; an error is kept as well, so later
  // calls do not retry.
  static const Result<std::string> kHash = hashExecutable();
  return kHash;
}

}  // namespace tovak::selfversion
