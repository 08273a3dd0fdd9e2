// The one door between vozida's services and the operating system.

#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/os/process.h"
#include "base/sync/context.h"
#include "vozida/internal/executor/records.h"

namespace tovak::vozida::executor {

// A program and its arguments. No shell reads them.
using Argv = std::vector<std::string>;
// A stream: fills the start of the buffer and says how much; 0 is the end.
using Image = std::move_only_function<Result<size_t>(std::span<char>)>;

// Safe for any thread; callers whose operations must not overlap bring their own lock. A command
// is killed when the context of its operation ends.
class Executor {
 public:
  virtual ~Executor() = default;

  // RunCommand for its trimmed output. Fails as "<what>: <standard error>: <cause>".
  Result<std::string> Run(const Context& ctx, Argv argv, std::string_view what);
  // The same where only the outcome matters.
  Result<void> Do(const Context& ctx, Argv argv, std::string_view what);

  // Files.

  // Replaces the file in one step, with its directories, never writing through a link.
  virtual Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  virtual bool FileExists(const std::string& path) = 0;
  virtual Result<void> Symlink(const std::string& target, const std::string& link) = 0;

  // A directory that belongs to another account, and the files in it. The account is not trusted:
  // these follow no link that it may put in place of either, whenever it does so.

  // Creates or takes over the directory, with mode 0700 and the group of the account's name.
  virtual Result<void> MakePrivateDir(const std::string& dir, const std::string& account) = 0;
  virtual Result<std::string> ReadPrivateFile(const std::string& path) = 0;
  // Durably, with mode 0600. The file is the account's from the moment it has its name.
  virtual Result<void> WritePrivateFile(const std::string& path, std::string_view data,
                                        const std::string& account) = 0;

  // Commands.

  virtual os::Output RunCommand(const Context& ctx, Argv argv) = 0;
  // `first | second`. The error is that of the one that failed, with what both wrote to stderr.
  virtual os::Output RunPipeline(const Context& ctx, Argv first, Argv second) = 0;

  // Services.

  virtual bool ServiceExists(const Context& ctx, const std::string& name) = 0;
  virtual Result<void> EnableService(const Context& ctx, const std::string& name) = 0;
  virtual Result<void> DisableService(const Context& ctx, const std::string& name) = 0;
  virtual Result<void> RestartService(const Context& ctx, const std::string& name) = 0;
  virtual Result<void> StopService(const Context& ctx, const std::string& name) = 0;

  // The machine.

  virtual bool IsUEFI() = 0;
  // /etc/hostname must already hold the name.
  virtual Result<void> SetHostname(const Context& ctx, const std::string& hostname) = 0;
  virtual Result<void> SetPassword(const Context& ctx, const std::string& user,
                                   const std::string& hash) = 0;
  virtual Result<void> SetSystemClock(const Context& ctx, Time time) = 0;
  virtual Result<void> SyncRTC(const Context& ctx) = 0;
  virtual Result<void> Reboot(const Context& ctx) = 0;
  virtual Result<void> Shutdown(const Context& ctx) = 0;

  // Root slots and the boot loader.

  // Once, before any other thread uses the executor.
  virtual Result<void> DiscoverPartitions(const Context& ctx) = 0;
  virtual Result<PartitionID> GetActivePartition(const Context& ctx) = 0;
  virtual Result<std::string> ReadPartitionFile(const Context& ctx, PartitionID slot,
                                                const std::string& path) = 0;
  virtual Result<void> WritePartitionImage(const Context& ctx, PartitionID slot, Image& image) = 0;
  virtual Result<void> RegeneratePartitionFilesystemUUID(const Context& ctx, PartitionID slot) = 0;
  virtual Result<void> UpdateGRUBPartitionUUID(const Context& ctx, PartitionID slot) = 0;
  virtual Result<int> GetGRUBBootCounter(const Context& ctx) = 0;
  virtual Result<void> SetGRUBBootCounter(const Context& ctx, int counter) = 0;
  virtual Result<void> SetGRUBDefault(const Context& ctx, PartitionID slot) = 0;

  // Disks and volumes.

  virtual Result<std::vector<BlockDevice>> ListBlockDevices(const Context& ctx) = 0;
  virtual Result<StorageStatus> GetStorageStatus(const Context& ctx, const std::string& vg) = 0;
  virtual Result<FilesystemUsage> GetFilesystemUsage(const Context& ctx,
                                                     const std::string& path) = 0;
  virtual Result<void> GrowPartition(const Context& ctx, const std::string& disk, int number) = 0;
  virtual Result<void> ResizePV(const Context& ctx, const std::string& device) = 0;
  virtual Result<void> ExtendLVBy(const Context& ctx, const std::string& vg, const std::string& lv,
                                  uint64_t bytes) = 0;
  virtual Result<void> ResizeFilesystem(const Context& ctx, const std::string& device) = 0;
  // Overwrites whatever the device held.
  virtual Result<void> AddPVToVG(const Context& ctx, const std::string& device,
                                 const std::string& vg) = 0;

  // Removable media, mounted read-only for the length of a call.

  virtual Result<std::vector<MediaDevice>> ListMedia(const Context& ctx) = 0;
  virtual Result<std::vector<MediaFile>> ListMediaFiles(const Context& ctx,
                                                        const std::string& id) = 0;
  virtual Result<std::string> ReadMediaFile(const Context& ctx, const std::string& id,
                                            const std::string& path) = 0;
};

// The trimmed output of a finished command, or its failure in the form of Executor::Run.
Result<std::string> Outcome(const os::Output& ran, std::string_view what);

}  // namespace tovak::vozida::executor
