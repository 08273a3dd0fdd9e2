#include "backend/cmd/korvend/internal/applianceupgrade/discovery.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/supervisor/polling/polling.h"

namespace tovak::applianceupgrade {
namespace {

// What tells this build from others.
Result<std::string> metadataKey(const ReleaseChannel& channel, const Metadata& build) {
  if (channel.by_build_id && build.build_id.empty()) return Fail("missing build_id");
  if (build.sha256.empty()) return Fail("missing sha256");
  return channel.by_build_id ? build.build_id : build.sha256;
}

}  // namespace

void UpdatePoller::Run(const Context& ctx, Duration interval) {
  const std::string_view name = channel_.names.display;
  launcherlog::Info("[Daemon] Starting {} version polling (interval: {})", name, interval);
  if (supervisor::PollSoonAndThenEvery(ctx, env_.clock, interval, [&] { PollOnce(ctx); })) {
    launcherlog::Info("[Daemon] {} version polling stopped", name);
  }
}

void UpdatePoller::PollOnce(const Context& ctx) {
  const std::string_view name = channel_.names.display;
  auto build = upstream_.packages.MainMetadata(ctx, channel_.kind, upstream_.token());
  if (!build) {
    return launcherlog::Error("[Daemon] Failed to poll {} version: {}", name, build.error());
  }
  auto key = metadataKey(channel_, *build);
  if (!key) return launcherlog::Warn("[Daemon] {} metadata invalid: {}", name, key.error());
  auto current = channel_.current_key(ctx, env_);
  if (!current) {
    return launcherlog::Warn("[Daemon] Failed to read current {} version: {}", name,
                             current.error());
  }

  if (*current == *key) {
    launcherlog::Debug("[Daemon] {} v{} is up to date", name, build->version);
    if (last_handled_key_ != *key) last_handled_key_.clear();
    return;
  }
  if (*key == last_handled_key_) return;
  if (downloader_.IsNewer(*build)) {
    launcherlog::Info("[Daemon] New {} version detected: {}", name, build->version);
    if (!downloader_.HandleUpdate(ctx, *build)) return;
    on_pending_();
  }
  last_handled_key_ = *key;
}

}  // namespace tovak::applianceupgrade
