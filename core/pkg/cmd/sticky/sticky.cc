#include "core/pkg/cmd/sticky/sticky.h"

#include <highwayhash/highwayhash.h>

#include "base/crypto/encoding.h"
#include "base/sync/guarded.h"

namespace tovak::sticky {
namespace {

constexpr size_t kMaxNameSize = 32;

Guarded<std::function<bool()>> style_switch([] { return false; });

std::string hashOf(std::string_view name) {
  HH_ALIGNAS(32) const highwayhash::HHKey key = {};
  highwayhash::HHStateT<HH_TARGET> state(key);
  HH_ALIGNAS(16) highwayhash::HHResult128 hash;
  highwayhash::HighwayHashT(&state, name.data(), name.size(), &hash);
  return crypto::HexEncode({reinterpret_cast<const char*>(hash), sizeof hash});
}

}  // namespace

void SetStyleSwitch(std::function<bool()> dashed) { style_switch.Set(std::move(dashed)); }

std::string HandlerName(std::string_view name) {
  std::function<bool()> dashed = style_switch.Get();
  if (!dashed) return std::string(name);
  std::string label = name.size() <= kMaxNameSize ? std::string(name) : hashOf(name);
  return dashed() ? "s-" + label + "--" : "_" + label + "_";
}

std::string StickTo(std::string_view host, std::string_view handler_name) {
  return HandlerName(handler_name).append(host);
}

}  // namespace tovak::sticky
