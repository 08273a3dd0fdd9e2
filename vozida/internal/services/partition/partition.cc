#include "vozida/internal/services/partition/partition.h"

#include <poll.h>

#include "base/archive/gzip.h"
#include "base/os/file.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::partition {
namespace {

using executor::Image;
using Consumer = std::function<Result<void>(Image&)>;

constexpr char kMetadataPath[] = "/etc/tovak/os-image.json";

PartitionID other(PartitionID slot) {
  return slot == PartitionID::kA ? PartitionID::kB : PartitionID::kA;
}

Result<os::File> openBundle(const std::string& path) {
  // A pipe or a device would never end, or not read the same twice.
  if (auto info = os::Stat(path); path.contains('\0') || (info && !info->IsRegular())) {
    return Fail("open {}: not a regular file", path);
  }
  return os::File::Open(path, O_RDONLY | O_NONBLOCK);
}

Result<void> gunzip(const Context& ctx, os::File& bundle, const Consumer& consume) {
  TRY(bundle.Seek(0));
  auto compressed = [&](std::span<char> buffer) -> Result<size_t> {
    TRY(ctx.Check());
    return bundle.Read(buffer);
  };
  Image image = TRY(archive::GunzipSource(compressed), "gzip reader");
  return consume(image);
}

Result<void> unxz(const Context& ctx, const std::string& path, const Consumer& consume) {
  os::Process xz = TRY(os::Process::Start({.argv = {"xz", "-dc", "--", path}}), "start xz");
  const os::Fd output = std::move(xz.out());
  Image image = [&](std::span<char> buffer) -> Result<size_t> {
    TRY(os::Await(ctx, output.get(), POLLIN));
    return os::ReadSome(output.get(), buffer);
  };
  TRY(consume(image));
  std::string complaint;
  TRY(xz.DrainUntilExit(ctx, {}, [&](std::string_view piece) { complaint += piece; }));
  TRY(TRY(xz.Wait(ctx)).Check(), "xz -dc {}: {}", path, text::TrimSpace(complaint));
  return {};
}

Result<void> discard(Image& image) {
  TRY(archive::Copy(image, [](std::string_view) { return Result<void>(); }));
  return {};
}

// Decompresses the bundle twice: once to test it, once for `write`.
Result<void> verifyAndWrite(const Context& ctx, const std::string& path, const Consumer& write) {
  os::File bundle = TRY(openBundle(path), "verify bundle");
  if (path.ends_with(".xz")) {
    const os::Output tested = os::Run(ctx, {.argv = {"xz", "-t", "--", path}});
    TRY(executor::Outcome(tested, "xz -t " + path), "verify bundle");
    TRY(unxz(ctx, path, write), "write partition image");
  } else {
    TRY(gunzip(ctx, bundle, discard), "verify bundle");
    TRY(gunzip(ctx, bundle, write), "write partition image");
  }
  return {};
}

}  // namespace

Result<Status> Manager::GetStatus(const Context& ctx) {
  const PartitionID active = TRY(exec_.GetActivePartition(ctx), "get active partition");
  const Result<int> counter = exec_.GetGRUBBootCounter(ctx);
  if (!counter) Log("[partition] failed to read boot counter: {}", counter.error());

  Status status{.active_partition = active, .bootloader_ok = counter.value_or(0) == 0};
  for (PartitionID slot : {PartitionID::kA, PartitionID::kB}) {
    PartitionInfo& info = status.partitions.emplace_back(slot, slot == active);
    if (auto image = metadata(ctx, slot)) {
      info.os_image = *std::move(image);
    } else {
      info.metadata_error = image.error().message();
    }
  }
  return status;
}

Result<void> Manager::StageBundle(const Context& ctx, const std::string& path) {
  std::lock_guard lock(change_mutex_);
  const PartitionID slot = TRY(inactiveSlot(ctx));
  // Even a read-only mount replays the journal, which would write into the arriving image.
  metadata_cache_.Lock()->try_emplace(slot, Fail("partition {} is being staged", Name(slot)));
  Defer forget([&] { metadata_cache_.Lock()->erase(slot); });
  Log("[partition] staging bundle {} to partition {}", path, Name(slot));
  TRY(verifyAndWrite(ctx, path, [&](Image& image) {
    half_written_ = true;
    return exec_.WritePartitionImage(ctx, slot, image);
  }));
  // The boot loader finds a root by its UUID, and the running slot may stem from the same image.
  TRY(exec_.RegeneratePartitionFilesystemUUID(ctx, slot), "regenerate partition filesystem UUID");
  TRY(exec_.UpdateGRUBPartitionUUID(ctx, slot), "update grubenv partition UUID");
  half_written_ = false;
  Log("[partition] bundle staged successfully to partition {}", Name(slot));
  return {};
}

Result<void> Manager::FlipBootloader(const Context& ctx) {
  std::lock_guard lock(change_mutex_);
  const PartitionID slot = TRY(inactiveSlot(ctx));
  if (half_written_) return Fail("the last staging of partition {} did not finish", Name(slot));
  Log("[partition] flipping bootloader from {} to {}", Name(other(slot)), Name(slot));
  // In this order, a failure in between leaves the running slot as the default.
  TRY(exec_.SetGRUBBootCounter(ctx, kBootAttempts), "set boot counter");
  TRY(exec_.SetGRUBDefault(ctx, slot), "set grub default");
  Log("[partition] bootloader flipped to {} (watchdog armed with {} retries)", Name(slot),
      kBootAttempts);
  return {};
}

Result<PartitionID> Manager::inactiveSlot(const Context& ctx) {
  return other(TRY(exec_.GetActivePartition(ctx), "get active partition"));
}

Result<OSImageMetadata> Manager::metadata(const Context& ctx, PartitionID slot) {
  auto cache = metadata_cache_.Lock();
  if (cache->contains(slot)) return cache->at(slot);
  auto image = readMetadata(ctx, slot);
  if (!image)
    Log("[partition] OS metadata unavailable for partition {}: {}", Name(slot), image.error());
  // A caller that left early says nothing about the slot.
  if (!ctx.Done()) cache->emplace(slot, image);
  return image;
}

Result<OSImageMetadata> Manager::readMetadata(const Context& ctx, PartitionID slot) {
  const std::string content = TRY(exec_.ReadPartitionFile(ctx, slot, kMetadataPath));
  auto image = TRY(json::Read<OSImageMetadata>(content), "parse {}", kMetadataPath);
  if (image.build_id.empty()) return Fail("{} missing build_id", kMetadataPath);
  return image;
}

}  // namespace tovak::vozida::partition
