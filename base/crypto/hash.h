// Message digests. They fail only when memory runs out, and then throw as any allocation does.

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/sync/context.h"

struct evp_md_ctx_st;

namespace tovak::crypto {

enum class Hash { kSha1, kSha256, kSha384, kSha512 };

// Digests data that arrives in pieces.
class Hasher {
 public:
  explicit Hasher(Hash hash = Hash::kSha256);

  void Update(std::string_view data);
  // Both start the hasher afresh.
  std::string Finish();
  std::string FinishHex();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> state_;
};

// The raw digest.
std::string Digest(Hash hash, std::string_view data);

// These give lower-case hexadecimal.
std::string Sha1Hex(std::string_view data);
std::string Sha256Hex(std::string_view data);
// Reads in constant memory. Fails as "open <path>: ..." or "read <path>: ...".
Result<std::string> Sha256File(const Context& ctx, const std::string& path);
inline Result<std::string> Sha256File(const std::string& path) { return Sha256File({}, path); }

}  // namespace tovak::crypto
