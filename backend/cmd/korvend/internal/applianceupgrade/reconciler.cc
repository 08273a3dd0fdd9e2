#include "backend/cmd/korvend/internal/applianceupgrade/reconciler.h"

#include <algorithm>

#include "backend/cmd/korvend/internal/applianceupgrade/appliers.h"
#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::applianceupgrade {
namespace {

constexpr Duration kApplyingLimit = 50min;  // Longer than an applier may take.
constexpr Duration kHandedOverLimit = 15min;
constexpr Duration kResultFileGrace = 5min;
constexpr Duration kPartitionStatusTimeout = 60s;

std::string_view title(const Kind& kind) {
  if (kind == kOSImage) return "OS image";
  if (kind == kApplianceCore) return "Appliance core";
  return kind;
}

// A value that is missing on either side is not held against the result.
Result<void> validateApplianceCoreResult(const std::optional<manifest::UpdateResult>& result,
                                         const Row& row) {
  if (!result) return Fail("empty appliance-core result");
  auto differ = [](const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() && a != b;
  };
  if (const std::string expected = applianceCoreUpdateID(row);
      differ(result->update_id, expected)) {
    return Fail("result update_id={} expected_update_id={}", result->update_id, expected);
  }
  if (differ(result->sha256, row.sha256)) {
    return Fail("result sha256={} expected_sha256={}", result->sha256, row.sha256);
  }
  return {};
}

}  // namespace

bool inFlightStale(Time now, const Row& row) {
  if (row.phase == Phase::kPending) return false;
  return now - row.updated_at >=
         (row.phase == Phase::kApplying ? kApplyingLimit : kHandedOverLimit);
}

Result<bool> Reconciler::Reconcile(const Context& ctx, std::span<const Row> rows) {
  bool waiting = false;
  for (const Row& row : rows) waiting |= TRY(reconcileRow(ctx, row)) == Verdict::kWaiting;
  if (std::ranges::count(rows, kApplianceCore, &Row::kind) == 0) TRY(deleteNoRowResultFile());
  return waiting;
}

// A row whose recovery keeps failing is given up in the end, since it holds back all upgrades.
Result<Reconciler::Verdict> Reconciler::reconcileRow(const Context& ctx, const Row& row) {
  auto verdict = dispatchRow(ctx, row);
  if (verdict == Verdict::kDecided) {
    if (auto deleted = deleteTerminal(row.kind); !deleted) verdict = Fail(deleted.error());
  }
  if (verdict || !inFlightStale(env_.clock.Now(), row)) return verdict;

  launcherlog::Warn("[ApplianceUpgrade] Abandoning {} row stuck in phase {}: {}", row.kind,
                    json::NameOf(row.phase), verdict.error());
  TRY(deleteTerminal(row.kind));
  return reportFailure(row,
                       fmt::format("{} update to v{} abandoned after repeated recovery failures",
                                   title(row.kind), formatVersion(row)),
                       verdict.error().message());
}

Result<Reconciler::Verdict> Reconciler::dispatchRow(const Context& ctx, const Row& row) {
  if (row.kind == kOSImage) return reconcileOSImage(ctx, row);
  if (row.kind == kApplianceCore) return reconcileApplianceCore(row);
  return reportFailure(row, "Unknown appliance upgrade interrupted",
                       fmt::format("kind={} phase={}", row.kind, json::NameOf(row.phase)));
}

Result<Reconciler::Verdict> Reconciler::reconcileApplianceCore(const Row& row) {
  auto interrupted = [&](std::string why) {
    return reportFailure(
        row, fmt::format("Appliance core update to v{} interrupted", formatVersion(row)),
        std::move(why));
  };
  if (row.phase == Phase::kApplying) {
    return interrupted("launcher stopped before corrin was signaled");
  }
  if (row.phase != Phase::kRestarting) return Verdict::kIgnored;

  auto result = readApplianceCoreResult();
  if (os::IsNotExist(result)) {
    if (env_.clock.Now() - row.updated_at < kResultFileGrace) return Verdict::kWaiting;
    return interrupted("result file missing");
  }
  if (!result) return Fail(result.error());

  if (auto valid = validateApplianceCoreResult(*result, row); !valid) {
    reportFailure(row,
                  fmt::format("Appliance core update result did not match v{}", formatVersion(row)),
                  valid.error().message());
    discardResultFile("mismatched appliance-core result file");
  } else {
    reportApplianceCoreResult(**result, row);
  }
  return Verdict::kDecided;
}

void Reconciler::reportApplianceCoreResult(const manifest::UpdateResult& result, const Row& row) {
  const bool failed = result.severity == "error" || result.status == "failed";
  env_.Emit(
      failed ? Severity::kError : Severity::kInfo, row.kind,
      result.message.empty() ? "Appliance core update status: " + result.status : result.message,
      result.details);
  if (failed || result.status != "completed" || row.sha256.empty()) return;

  if (auto stored = env_.store.PersistApplianceCoreInstalled(row.sha256, row.version); !stored) {
    launcherlog::Warn(
        "[ApplianceUpgrade] Failed to persist appliance-core installed state after successful "
        "upgrade: {}",
        stored.error());
    env_.Emit(Severity::kWarning, row.kind,
              fmt::format("Appliance core v{} installed but its version state was not recorded",
                          formatVersion(row)),
              stored.error().message());
  }
}

Reconciler::Verdict Reconciler::reconcileOSImage(const Context& ctx, const Row& row) {
  if (row.phase == Phase::kApplying) {
    return reportFailure(
        row, fmt::format("OS image update to v{} interrupted before flip", formatVersion(row)),
        "build_id=" + row.build_id);
  }
  if (row.phase != Phase::kRebooting) return Verdict::kIgnored;

  auto status = vozidaclient::GetPartitionStatus(
      ctx.WithTimeout(kPartitionStatusTimeout, env_.clock), env_.vozida);
  if (!status) {
    launcherlog::Warn("[ApplianceUpgrade] Vozida status unavailable during OS-image reconcile: {}",
                      status.error());
    // Our own shutdown says nothing about vozida.
    if (ctx.Done() || !inFlightStale(env_.clock.Now(), row)) return Verdict::kWaiting;
    return reportFailure(
        row, "OS image update recovery failed",
        fmt::format("vozida status unavailable after {}: {}", kHandedOverLimit, status.error()));
  }
  const std::string build_id = status->ActiveOSImage().build_id;
  if (row.expected_partition.empty()) {
    reconcileOSImageLegacy(build_id, row);
  } else {
    reconcileOSImageExpectations(status->active_partition, build_id, row);
  }
  return Verdict::kDecided;
}

void Reconciler::reconcileOSImageExpectations(const std::string& partition,
                                              const std::string& build_id, const Row& row) {
  const std::string details = fmt::format(
      "expected_partition={} actual_partition={} expected_build_id={} actual_build_id={}",
      row.expected_partition, partition, row.expected_build_id, build_id);
  if (partition != row.expected_partition) {
    reportFailure(row, "OS upgrade failed, rolled back to previous partition", details);
  } else if (build_id != row.expected_build_id) {
    reportFailure(row, "OS upgrade booted expected partition but build does not match", details);
  } else {
    reportOSImageUpgraded(row, details);
  }
}

void Reconciler::reconcileOSImageLegacy(const std::string& build_id, const Row& row) {
  if (build_id == row.build_id) return reportOSImageUpgraded(row, "build_id=" + build_id);
  reportFailure(row, "OS upgrade failed, rolled back to previous version",
                fmt::format("active_build_id={} expected_build_id={}", build_id, row.build_id));
}

void Reconciler::reportOSImageUpgraded(const Row& row, std::string details) {
  if (auto stored = env_.store.PersistOSImageVersion(row.version); !stored) {
    launcherlog::Warn(
        "[ApplianceUpgrade] Failed to persist OS image version after successful upgrade: {}",
        stored.error());
  }
  env_.Emit(Severity::kInfo, row.kind, fmt::format("OS image upgraded to v{}", formatVersion(row)),
            std::move(details));
}

Reconciler::Verdict Reconciler::reportFailure(const Row& row, std::string message,
                                              std::string details) {
  env_.Emit(Severity::kError, row.kind, std::move(message), std::move(details));
  return Verdict::kDecided;
}

Result<std::optional<manifest::UpdateResult>> Reconciler::readApplianceCoreResult() {
  auto text = TRY(os::ReadFile(env_.layout.UpdateResult()));
  // The reader would take a null for a record with every field empty, which reads as an outcome.
  if (text::TrimSpace(text) == "null") return std::nullopt;
  auto result = json::Read<manifest::UpdateResult>(text);
  if (!result) {
    discardResultFile("invalid appliance-core result file");
    return Failure(result.error());
  }
  return *std::move(result);
}

void Reconciler::discardResultFile(std::string_view what) {
  if (auto removed = removeIfPresent(env_.layout.UpdateResult()); !removed) {
    launcherlog::Warn("[ApplianceUpgrade] Failed to remove {}: {}", what, removed.error());
  }
}

// The row goes first: a file without a row is tidied away later, but a row without its file would
// turn a completed update into an interrupted one.
Result<void> Reconciler::deleteTerminal(const Kind& kind) {
  TRY(env_.store.Delete(kind));
  if (kind == kApplianceCore) discardResultFile("appliance-core result file");
  forget_kind_(kind);
  return {};
}

// Only the store can say that there is no row: a pass may lack one that it failed to read.
Result<void> Reconciler::deleteNoRowResultFile() {
  const std::string path = env_.layout.UpdateResult();
  auto found = os::Stat(path);
  if (os::IsNotExist(found)) return {};
  TRY(found);
  auto row = TRY(env_.store.GetByKind(kApplianceCore));
  if (row && row->phase != Phase::kPending) return {};
  launcherlog::Info(
      "[ApplianceUpgrade] Removing appliance-core result file with no matching DB row");
  return removeIfPresent(path);
}

}  // namespace tovak::applianceupgrade
