/*
 * Answers storage queries and grows storage by running the system's tools through the executor's
 * own command calls, save for filesystem usage, which it asks of the system directly. Queries turn
 * the tools' text into records, with sizes requested in bytes so that they parse as plain
 * integers. Each growing method handles one layer: partition, physical volume, logical volume,
 * filesystem. New disk space becomes usable when a caller goes through them in that order, because
 * a layer can only grow into what the one below already offers. A failing command ends its method,
 * and nothing done before it is undone.
 */
#include "base/os/file.h"
#include "base/text/text.h"
#include "vozida/internal/executor/alpine.h"
#include "vozida/internal/executor/lsblk.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::executor {
namespace {

using Row = std::vector<std::string>;

// The complete rows of an LVM report.
Result<std::vector<Row>> report(Executor& exec, const Context& ctx, const std::string& tool,
                                const Row& columns, const Argv& selection) {
  // --nosuffix leaves bare digits: 10 GiB arrives as 10737418240, with no unit behind it.
  Argv argv = {tool, "--noheadings", "--nosuffix", "--units", "b", "-o", text::Join(columns, ",")};
  argv.insert(argv.end(), selection.begin(), selection.end());
  const std::string output = TRY(exec.Run(ctx, std::move(argv), tool));
  std::vector<Row> rows;
  for (std::string_view line : text::Lines(output)) {
    const auto fields = text::Fields(line);
    // A row with an empty column has too few fields and is dropped, so callers may index every
    // column they asked for without a check.
    if (fields.size() >= columns.size()) rows.emplace_back(fields.begin(), fields.end());
  }
  return rows;
}

// A field that is no number counts as 0 and does not fail the report.
uint64_t byteCount(std::string_view field) { return text::ParseUint64(field).value_or(0); }

}  // namespace

Result<std::vector<BlockDevice>> AlpineExecutor::ListBlockDevices(const Context& ctx) {
  std::vector<BlockDevice> disks;
  for (const LsblkDevice& device :
       TRY(Lsblk(*this, ctx, "NAME,SIZE,MODEL,TYPE,FSTYPE,MOUNTPOINT"))) {
    // Only the top level is searched. Partitions and volumes hang under children and so stay out
    // of the list.
    if (device.type != "disk") continue;
    disks.push_back({device.name, device.size.value_or(0), device.model, device.type, device.fstype,
                     device.mountpoint});
  }
  return disks;
}

Result<StorageStatus> AlpineExecutor::GetStorageStatus(const Context& ctx, const std::string& vg) {
  StorageStatus status{.vg_name = vg};
  for (const Row& row : TRY(report(*this, ctx, "vgs", {"vg_name", "vg_size", "vg_free"}, {vg}))) {
    status.vg_size = byteCount(row[1]);
    status.vg_free = byteCount(row[2]);
  }
  // pvs takes device names as plain arguments, so the group has to be given as a selection.
  for (const Row& row :
       TRY(report(*this, ctx, "pvs", {"pv_name", "pv_size", "pv_free"}, {"-S", "vg_name=" + vg}))) {
    status.pvs.push_back({row[0], byteCount(row[1]), byteCount(row[2])});
  }
  for (const Row& row : TRY(report(*this, ctx, "lvs", {"lv_name", "lv_size"}, {vg}))) {
    // lvs knows no mount points, so mount stays empty.
    status.lvs.push_back({.name = row[0], .size = byteCount(row[1])});
  }
  return status;
}

Result<FilesystemUsage> AlpineExecutor::GetFilesystemUsage(const Context&,
                                                           const std::string& path) {
  const os::DiskSpace space = TRY(os::StatDisk(path));
  // With total 100, free 10 and available 5, used is 90, free is 5 and used_pct is 100 * 90 / 95,
  // about 94.7.
  FilesystemUsage usage{
      .total = space.total, .used = space.total - space.free, .free = space.available};
  if (const uint64_t usable = usage.used + usage.free) usage.used_pct = 100.0 * usage.used / usable;
  return usage;
}

Result<void> AlpineExecutor::GrowPartition(const Context& ctx, const std::string& disk,
                                           int number) {
  const std::string device = "/dev/" + disk;
  Log("[alpine] growing partition {}{} to fill disk", device, number);
  // The backup GPT still lies where the disk used to end.
  TRY(Do(ctx, {"sgdisk", "-e", device}, "sgdisk -e"));
  // -s keeps parted from asking questions that nobody would answer.
  return Do(ctx, {"parted", "-s", device, "resizepart", std::to_string(number), "100%"},
            "parted resizepart");
}

Result<void> AlpineExecutor::ResizePV(const Context& ctx, const std::string& device) {
  Log("[alpine] resizing PV {}", device);
  // Without a size, pvresize takes the present size of the device, so the partition must have
  // grown before.
  return Do(ctx, {"pvresize", device}, "pvresize " + device);
}

Result<void> AlpineExecutor::ExtendLVBy(const Context& ctx, const std::string& vg,
                                        const std::string& lv, uint64_t bytes) {
  const std::string device = os::Join("/dev", vg, lv);
  Log("[alpine] extending LV {} by {} bytes", device, bytes);
  // The plus sign makes the size relative: a repeated call extends the volume again. LVM rounds up
  // to whole extents.
  return Do(ctx, {"lvextend", "-L", fmt::format("+{}b", bytes), device},
            fmt::format("lvextend {} by {}b", device, bytes));
}

Result<void> AlpineExecutor::ResizeFilesystem(const Context& ctx, const std::string& device) {
  // Not Do, which drops the output: the text is needed to tell a real resize from a filesystem
  // that already fills its device.
  const os::Output ran = RunCommand(ctx, {"resize2fs", device});
  TRY(Outcome(ran, "resize2fs " + device));
  if (!(ran.out + ran.err).contains("Nothing to do"))
    Log("[alpine] resized filesystem on {}", device);
  return {};
}

Result<void> AlpineExecutor::AddPVToVG(const Context& ctx, const std::string& device,
                                       const std::string& vg) {
  Log("[alpine] adding PV {} to VG {}", device, vg);
  // vgextend needs the label that pvcreate writes. If vgextend then fails, the device stays a
  // physical volume outside the group.
  TRY(Do(ctx, {"pvcreate", "-f", device}, "pvcreate " + device));
  return Do(ctx, {"vgextend", vg, device}, fmt::format("vgextend {} {}", vg, device));
}

}  // namespace tovak::vozida::executor
