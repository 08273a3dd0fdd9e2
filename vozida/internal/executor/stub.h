/*
 * Implements every pure virtual call of Executor, so that services can run against it unchanged.
 * Run and Do are inherited and end up in the RunCommand given here. Paths of file calls are mapped
 * below the directory from the constructor. The only state that changes in memory is the active
 * slot and the boot counter, which start afresh with each object.
 */
#pragma once

#include <atomic>

#include "vozida/internal/executor/executor.h"

namespace tovak::vozida::executor {

// For development machines: files land under one directory, everything else is only logged, and
// queries answer with samples.
class StubExecutor : public Executor {
 public:
  // The directory need not exist yet, since writing a file creates it along with the parents of
  // that file.
  explicit StubExecutor(std::string root_dir) : root_dir_(std::move(root_dir)) {}

  Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) override;
  Result<std::string> ReadFile(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  Result<void> Symlink(const std::string& target, const std::string& link) override;

  // Ownership is not played: the account is at most logged, and private files take the same way as
  // ordinary ones.
  Result<void> MakePrivateDir(const std::string& dir, const std::string& account) override;
  Result<std::string> ReadPrivateFile(const std::string& path) override;
  Result<void> WritePrivateFile(const std::string& path, std::string_view data,
                                const std::string& account) override;

  // Both report success whatever the program is, so the failure paths of callers are not exercised
  // here.
  os::Output RunCommand(const Context& ctx, Argv argv) override;
  os::Output RunPipeline(const Context& ctx, Argv first, Argv second) override;

  bool ServiceExists(const Context& ctx, const std::string& name) override;
  Result<void> EnableService(const Context& ctx, const std::string& name) override;
  Result<void> DisableService(const Context& ctx, const std::string& name) override;
  Result<void> RestartService(const Context& ctx, const std::string& name) override;
  Result<void> StopService(const Context& ctx, const std::string& name) override;

  bool IsUEFI() override;
  Result<void> SetHostname(const Context& ctx, const std::string& hostname) override;
  Result<void> SetPassword(const Context& ctx, const std::string& user,
                           const std::string& hash) override;
  Result<void> SetSystemClock(const Context& ctx, Time time) override;
  Result<void> SyncRTC(const Context& ctx) override;
  Result<void> Reboot(const Context& ctx) override;
  Result<void> Shutdown(const Context& ctx) override;

  // Nothing in the stub depends on this call, as the active slot has a value from the start.
  Result<void> DiscoverPartitions(const Context& ctx) override;
  Result<PartitionID> GetActivePartition(const Context& ctx) override;
  Result<std::string> ReadPartitionFile(const Context& ctx, PartitionID slot,
                                        const std::string& path) override;
  // Consumes the image and passes on the errors of its stream, but keeps no content.
  Result<void> WritePartitionImage(const Context& ctx, PartitionID slot, Image& image) override;
  Result<void> RegeneratePartitionFilesystemUUID(const Context& ctx, PartitionID slot) override;
  Result<void> UpdateGRUBPartitionUUID(const Context& ctx, PartitionID slot) override;
  Result<int> GetGRUBBootCounter(const Context& ctx) override;
  Result<void> SetGRUBBootCounter(const Context& ctx, int counter) override;
  // Takes effect at once: the next GetActivePartition returns this slot.
  Result<void> SetGRUBDefault(const Context& ctx, PartitionID slot) override;

  Result<std::vector<BlockDevice>> ListBlockDevices(const Context& ctx) override;
  Result<StorageStatus> GetStorageStatus(const Context& ctx, const std::string& vg) override;
  Result<FilesystemUsage> GetFilesystemUsage(const Context& ctx, const std::string& path) override;
  // The calls that grow or add storage leave the samples unchanged. After ExtendLVBy,
  // GetStorageStatus still shows 36 GiB free.
  Result<void> GrowPartition(const Context& ctx, const std::string& disk, int number) override;
  Result<void> ResizePV(const Context& ctx, const std::string& device) override;
  Result<void> ExtendLVBy(const Context& ctx, const std::string& vg, const std::string& lv,
                          uint64_t bytes) override;
  Result<void> ResizeFilesystem(const Context& ctx, const std::string& device) override;
  Result<void> AddPVToVG(const Context& ctx, const std::string& device,
                         const std::string& vg) override;

  // The media calls take 300 to 500 ms each and fail if the context has ended by then, so clients
  // can try out their waiting and cancelling.
  Result<std::vector<MediaDevice>> ListMedia(const Context& ctx) override;
  Result<std::vector<MediaFile>> ListMediaFiles(const Context& ctx, const std::string& id) override;
  Result<std::string> ReadMediaFile(const Context& ctx, const std::string& id,
                                    const std::string& path) override;

 private:
  // Turns a path of the pretended machine into one below root_dir_.
  std::string rooted(std::string_view path) const;

  // Never changes after construction, so threads read it without a lock.
  const std::string root_dir_;
  // Written by SetGRUBDefault and read by GetActivePartition, possibly on different threads. This
  // and the counter are atomic one by one; a reader may see one of them updated before the other.
  std::atomic<PartitionID> active_partition_ = PartitionID::kA;
  // Holds any int as given; the stub does not count it down, since it never boots.
  std::atomic<int> boot_counter_ = 0;
};

}  // namespace tovak::vozida::executor
