#include "backend/cmd/korvend/internal/applianceupgrade/appliers.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::applianceupgrade {
namespace {

// Staging writes a whole partition within one request.
constexpr Duration kOSImageApplyLimit = 45min;

template <typename T>
Result<void> step(const Result<T>& result, std::string failure) {
  if (result) return {};
  return Fail(Error(std::move(failure)).With(Cause{result.error()}));
}

bool leaveApplying(Store& store, const Kind& kind, Phase to, std::string_view message) {
  auto moved = store.UpdatePhase(kind, Phase::kApplying, to, message);
  if (!moved) {
    launcherlog::Warn("[ApplianceUpgrade] Failed to transition {} from {} to {}: {}", kind,
                      json::NameOf(Phase::kApplying), json::NameOf(to), moved.error());
  }
  return moved.value_or(false);
}

Result<void> writeApplianceCoreActivation(const Layout& layout, const Row& row) {
  TRY(os::MkdirAll(layout.StagedDir()), "create staged dir");
  const manifest::Activation request{.bundle_path = row.bundle_path,
                                     .sha256 = row.sha256,
                                     .update_id = applianceCoreUpdateID(row),
                                     .version = row.version};
  auto next =
      TRY(os::Replacement::Begin(layout.Activation(), {.sync = false}), "write activation request");
  TRY(next.file().Write(manifest::Encode(request)), "write activation request");
  TRY(next.Commit(), "rename activation request");
  return {};
}

void cleanupApplianceCoreActivation(const Layout& layout) {
  if (auto removed = removeIfPresent(layout.Activation()); !removed) {
    launcherlog::Warn(
        "[ApplianceUpgrade] Failed to remove appliance-core activation request after local "
        "failure: {}",
        removed.error());
  }
}

Result<void> requestPromotion(const Context& ctx, const Environment& env, const Row& row,
                              const std::function<Result<void>()>& signal_core_update) {
  TRY(step(ctx.Check(), "Appliance core update canceled"));
  TRY(step(writeApplianceCoreActivation(env.layout, row),
           "Appliance core activation request failed"));
  Defer withdraw([&] { cleanupApplianceCoreActivation(env.layout); });

  TRY(step(removeIfPresent(env.layout.UpdateResult()),
           "Failed to clear stale appliance core result"));
  if (!leaveApplying(env.store, row.kind, Phase::kRestarting,
                     "launcher restarting for appliance-core update")) {
    return Fail("Failed to mark appliance core update restarting");
  }
  TRY(step(ctx.Check(), "Appliance core update canceled before restart"));
  env.Emit(Severity::kInfo, row.kind,
           fmt::format("Appliance core updating to v{}, server restarting", formatVersion(row)));
  TRY(step(signal_core_update(), "Failed to signal appliance core update"));
  withdraw.Dismiss();
  return {};
}

// The slot that boots after the flip.
std::optional<std::string> deriveTargetPartition(const Context& ctx, const Environment& env) {
  auto status = vozidaclient::GetPartitionStatus(ctx, env.vozida);
  if (!status) {
    launcherlog::Warn("[ApplianceUpgrade] Could not query partition status for expectations: {}",
                      status.error());
    return std::nullopt;
  }
  if (status->active_partition == "a") return "b";
  if (status->active_partition == "b") return "a";
  launcherlog::Warn("[ApplianceUpgrade] Unexpected active partition {}, cannot derive target",
                    text::Quote(status->active_partition));
  return std::nullopt;
}

// Without them the reconciler judges by the build alone, so a failure stops nothing.
void recordExpectations(const Context& ctx, const Environment& env, const Row& row) {
  auto target = deriveTargetPartition(ctx, env);
  if (!target) return;
  if (auto recorded = env.store.SetExpectations(row.kind, *target, row.build_id); !recorded) {
    launcherlog::Warn("[ApplianceUpgrade] Failed to record OS upgrade expectations: {}",
                      recorded.error());
  }
}

Result<void> rebootIntoImage(const Context& ctx, const Environment& env, const Row& row) {
  auto post = [&](std::string path, int accepted, std::optional<json::Value> request = {}) {
    return env.vozida(ctx, {"POST", std::move(path), std::move(request), {accepted}});
  };
  const json::Value bundle = {{"bundle_path", row.bundle_path}};
  TRY(step(post("/api/v1/partitions/stage", 200, bundle), "OS updates staging failed"));
  recordExpectations(ctx, env, row);
  if (!leaveApplying(env.store, row.kind, Phase::kRebooting,
                     "bootloader flipping for OS image update")) {
    return Fail("Failed to mark OS image update rebooting");
  }
  TRY(step(post("/api/v1/partitions/flip", 200), "OS updates bootloader flip failed"));
  return step(post("/api/v1/reboot", 202), "OS updates reboot request failed");
}

}  // namespace

std::string applianceCoreUpdateID(const Row& row) {
  return row.sha256.empty() ? "" : fmt::format("{}:{}", kApplianceCore, row.sha256);
}

Applier ApplianceCoreApplier(Environment env, std::function<Result<void>()> signal_core_update) {
  return [=](const Context& ctx, const Row& row) {
    return requestPromotion(ctx, env, row, signal_core_update);
  };
}

Applier OSImageApplier(Environment env) {
  return [=](const Context& ctx, const Row& row) {
    env.Emit(Severity::kInfo, row.kind,
             fmt::format("OS updates applying v{}, appliance rebooting", formatVersion(row)),
             "build_id=" + row.build_id);
    return rebootIntoImage(ctx.WithTimeout(kOSImageApplyLimit, env.clock), env, row);
  };
}

}  // namespace tovak::applianceupgrade
