/*
 * Plays the machine for a development run: file calls work on a tree below root_dir_, while calls
 * that would change services, disks or the system write a log line and report success. Queries
 * answer with fixed samples, except for the active slot and the boot counter, which return what
 * their setters stored last. Nothing here starts a process, so contexts matter only to the media
 * calls, which wait a moment and then check whether the caller has given up.
 */
#include "vozida/internal/executor/stub.h"

#include "base/os/file.h"
#include "base/text/text.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::executor {
namespace {

// The shift still fits an int, and the 64-bit type keeps products such as 128 * kGiB,
// 137438953472, from overflowing.
constexpr uint64_t kGiB = 1 << 30;

// Of the right shape, but no key and no certificate.
std::string samplePem(std::string_view label, int full_lines, size_t last_line) {
  // Eight times eight characters give the usual 64-character PEM line. With full_lines 1 and
  // last_line 56, the body is one line of 64 and one of 56. A last_line above 64 would still give
  // 64.
  const std::string line = text::Repeat("c3R1YiBz", 8);
  return fmt::format("-----BEGIN {0}-----\n{1}{2}\n-----END {0}-----\n", label,
                     text::Repeat(line + "\n", full_lines), line.substr(0, last_line));
}

// The common body of calls that have no effect here: one log line, then success. The format string
// is checked against the arguments at compile time.
template <typename... Args>
Result<void> pretend(fmt::format_string<const Args&...> format, const Args&... args) {
  Log(format, args...);
  return {};
}

// Long enough for a console to show that it is waiting.
Result<void> spinUp(const Context& ctx, Duration delay) {
  // The check comes after the wait, so a context that ended in the meantime makes the call fail
  // and no samples are returned.
  ctx.Sleep(delay);
  return ctx.Check();
}

}  // namespace

// The file calls reach the disk through this. With root_dir_ /tmp/dev, /etc/hostname becomes
// /tmp/dev/etc/hostname. Log lines show the caller's path, not this one.
std::string StubExecutor::rooted(std::string_view path) const {
  return os::Join(root_dir_, os::Join("/", path));
}

Result<void> StubExecutor::WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  Log("[stub] WriteFile {} ({} bytes)", path, data.size());
  // A fresh root has no /etc or the like, so parent directories are made on demand.
  TRY(os::MkdirAll(os::Dir(rooted(path))));
  return os::WriteFile(rooted(path), data, mode);
}

Result<std::string> StubExecutor::ReadFile(const std::string& path) {
  Log("[stub] ReadFile {}", path);
  return os::ReadFile(rooted(path));
}

bool StubExecutor::FileExists(const std::string& path) {
  // A development root need not hold any keymaps, and without this answer a caller that looks for
  // one would find it missing. The prefix is compared with the caller's path, before rooted().
  if (path.starts_with("/etc/keymap/")) {
    Log("[stub] FileExists {} -> true (keymap assumed present)", path);
    return true;
  }
  const bool exists = os::Exists(rooted(path));
  Log("[stub] FileExists {} -> {}", path, exists);
  return exists;
}

Result<void> StubExecutor::Symlink(const std::string& target, const std::string& link) {
  Log("[stub] Symlink {} -> {}", link, target);
  // Creating a link fails if the name is taken, so an old one is removed first. That result is
  // ignored because there may be nothing to remove. Only the link's own path is rooted; the target
  // is stored as given.
  TRY(os::MkdirAll(os::Dir(rooted(link))));
  (void)os::Remove(rooted(link));
  return os::Symlink(target, rooted(link));
}

// Creates nothing. The directory appears when WritePrivateFile first writes into it, by way of
// WriteFile.
Result<void> StubExecutor::MakePrivateDir(const std::string& dir, const std::string& account) {
  return pretend("[stub] MakePrivateDir: {} for {}", dir, account);
}

Result<std::string> StubExecutor::ReadPrivateFile(const std::string& path) {
  return ReadFile(path);
}

// The account goes unused, so the file belongs to whoever runs the stub.
Result<void> StubExecutor::WritePrivateFile(const std::string& path, std::string_view data,
                                            const std::string&) {
  return WriteFile(path, data, 0600);
}

// `argv` must hold at least the program's name, since front() of an empty vector is undefined. The
// output is a fixed phrase, such as "(stub) vgs completed", and not what the program would print,
// so code that parses output needs a query of its own here.
os::Output StubExecutor::RunCommand(const Context&, Argv argv) {
  Log("[stub] RunCommand: {} [{}]", argv.front(), text::Join(std::span(argv).subspan(1), " "));
  return {.out = fmt::format("(stub) {} completed", argv.front())};
}

os::Output StubExecutor::RunPipeline(const Context&, Argv first, Argv second) {
  Log("[stub] RunPipeline: {} | {}", text::Join(first, " "), text::Join(second, " "));
  return {};
}

// True for any name, so that callers go on to the service calls and these show up in the log.
bool StubExecutor::ServiceExists(const Context&, const std::string& name) {
  Log("[stub] ServiceExists: {} (assumed true)", name);
  return true;
}

Result<void> StubExecutor::EnableService(const Context&, const std::string& name) {
  return pretend("[stub] EnableService: {}", name);
}

Result<void> StubExecutor::DisableService(const Context&, const std::string& name) {
  return pretend("[stub] DisableService: {}", name);
}

Result<void> StubExecutor::RestartService(const Context&, const std::string& name) {
  return pretend("[stub] RestartService: {}", name);
}

Result<void> StubExecutor::StopService(const Context&, const std::string& name) {
  return pretend("[stub] StopService: {}", name);
}

bool StubExecutor::IsUEFI() { return false; }

Result<void> StubExecutor::SetHostname(const Context&, const std::string& hostname) {
  return pretend("[stub] SetHostname: {}", hostname);
}

Result<void> StubExecutor::SetPassword(const Context&, const std::string& user,
                                       const std::string& hash) {
  // Only the first 12 characters of the hash are logged. substr takes a shorter one whole and does
  // not throw.
  return pretend("[stub] SetPassword: user={} hash={}...", user, hash.substr(0, 12));
}

Result<void> StubExecutor::SetSystemClock(const Context&, Time time) {
  return pretend("[stub] SetSystemClock: {} (not touching the real clock)", time.Rfc3339());
}

Result<void> StubExecutor::SyncRTC(const Context&) { return pretend("[stub] SyncRTC"); }

Result<void> StubExecutor::Reboot(const Context&) {
  return pretend("[stub] Reboot requested (no-op in stub mode)");
}

Result<void> StubExecutor::Shutdown(const Context&) {
  return pretend("[stub] Shutdown requested (no-op in stub mode)");
}

Result<void> StubExecutor::DiscoverPartitions(const Context&) {
  return pretend("[stub] DiscoverPartitions (no-op)");
}

Result<PartitionID> StubExecutor::GetActivePartition(const Context&) {
  Log("[stub] GetActivePartition");
  // kA at the start, then whatever slot SetGRUBDefault was given last.
  return active_partition_.load();
}

Result<std::string> StubExecutor::ReadPartitionFile(const Context&, PartitionID slot,
                                                    const std::string& path) {
  Log("[stub] ReadPartitionFile: partition={} path={}", Name(slot), path);
  // For slot kA and path etc/version this reads partitions/a/etc/version below the root. Such
  // files must be put there by hand, as WritePartitionImage stores nothing; without them the call
  // fails.
  return os::ReadFile(rooted(os::Join("partitions", Name(slot), path)));
}

Result<void> StubExecutor::WritePartitionImage(const Context&, PartitionID slot, Image& image) {
  uint64_t total = 0;
  // Deferred, so that the count is logged even when a stream error leaves the loop early. `total`
  // is captured by reference and must be declared before this.
  Defer report(
      [&] { Log("[stub] WritePartitionImage: partition={} bytes={}", Name(slot), total); });
  // The image is read to its end in pieces of up to 64 KiB and dropped, so that errors of the
  // stream still reach the caller. 150000 bytes in full reads come as 65536, 65536 and 18928, and
  // the 0 after them ends the loop.
  std::vector<char> buffer(64 << 10);
  while (const size_t size = TRY(image(buffer))) total += size;
  return {};
}

Result<void> StubExecutor::RegeneratePartitionFilesystemUUID(const Context&, PartitionID slot) {
  return pretend("[stub] RegeneratePartitionFilesystemUUID: partition={}", Name(slot));
}

Result<void> StubExecutor::UpdateGRUBPartitionUUID(const Context&, PartitionID slot) {
  return pretend("[stub] UpdateGRUBPartitionUUID: {}", Name(slot));
}

Result<int> StubExecutor::GetGRUBBootCounter(const Context&) {
  Log("[stub] GetGRUBBootCounter");
  return boot_counter_.load();
}

Result<void> StubExecutor::SetGRUBBootCounter(const Context&, int counter) {
  // Kept so that GetGRUBBootCounter reads it back.
  boot_counter_ = counter;
  return pretend("[stub] SetGRUBBootCounter: {}", counter);
}

Result<void> StubExecutor::SetGRUBDefault(const Context&, PartitionID slot) {
  active_partition_ = slot;  // There is no reboot to wait for.
  return pretend("[stub] SetGRUBDefault: {}", Name(slot));
}

Result<std::vector<BlockDevice>> StubExecutor::ListBlockDevices(const Context&) {
  Log("[stub] ListBlockDevices");
  // sda is the disk behind the /dev/sda4 of GetStorageStatus; sdb is in no volume group there.
  // Neither carries a filesystem of its own.
  return std::vector<BlockDevice>{
      {.name = "sda", .size = 128 * kGiB, .model = "VBOX HARDDISK", .type = "disk"},
      {.name = "sdb", .size = 64 * kGiB, .model = "VBOX HARDDISK", .type = "disk"}};
}

Result<StorageStatus> StubExecutor::GetStorageStatus(const Context&, const std::string& vg) {
  Log("[stub] GetStorageStatus: vg={}", vg);
  // The numbers agree and should be changed together: volumes of 10 and 4 GiB and 36 GiB free make
  // up the 50 GiB of the group and of its one physical volume.
  return StorageStatus{
      .vg_name = vg,
      .vg_size = 50 * kGiB,
      .vg_free = 36 * kGiB,
      .pvs = {{"/dev/sda4", 50 * kGiB, 36 * kGiB}},
      .lvs = {{"lv_data", 10 * kGiB, "/opt/tovak"}, {"lv_bulk", 4 * kGiB, "/opt/tovak/.lv_bulk"}}};
}

Result<FilesystemUsage> StubExecutor::GetFilesystemUsage(const Context&, const std::string& path) {
  Log("[stub] GetFilesystemUsage: path={}", path);
  // 1 GiB used and 9 GiB free give 100 * 1 / 10 = 10 percent, and the total equals the size of
  // lv_data above.
  return FilesystemUsage{.total = 10 * kGiB, .used = kGiB, .free = 9 * kGiB, .used_pct = 10};
}

Result<void> StubExecutor::GrowPartition(const Context&, const std::string& disk, int number) {
  return pretend("[stub] GrowPartition: disk={} partNum={}", disk, number);
}

Result<void> StubExecutor::ResizePV(const Context&, const std::string& device) {
  return pretend("[stub] ResizePV: device={}", device);
}

Result<void> StubExecutor::ExtendLVBy(const Context&, const std::string& vg, const std::string& lv,
                                      uint64_t bytes) {
  return pretend("[stub] ExtendLVBy: vg={} lv={} bytes={}", vg, lv, bytes);
}

Result<void> StubExecutor::ResizeFilesystem(const Context&, const std::string& device) {
  return pretend("[stub] ResizeFilesystem: device={}", device);
}

Result<void> StubExecutor::AddPVToVG(const Context&, const std::string& device,
                                     const std::string& vg) {
  return pretend("[stub] AddPVToVG: device={} vg={}", device, vg);
}

Result<std::vector<MediaDevice>> StubExecutor::ListMedia(const Context& ctx) {
  Log("[stub] ListMedia");
  TRY(spinUp(ctx, 300ms));
  // The samples cover the cases a client must show: a medium with a label, one without, and one
  // that cannot be used and says why.
  return std::vector<MediaDevice>{
      {"sdb1", "USB Drive", "SAMPLE", "16.0G", "vfat", true, ""},
      {"sr0", "CD-ROM", std::nullopt, "4.7G", "iso9660", true, ""},
      {"sdc1", "USB Drive", std::nullopt, "32.0G", "", false, kNoFilesystemReason}};
}

Result<std::vector<MediaFile>> StubExecutor::ListMediaFiles(const Context& ctx,
                                                            const std::string& id) {
  Log("[stub] ListMediaFiles: {}", id);
  TRY(spinUp(ctx, 500ms));
  std::vector<MediaFile> files;
  // The ids are those of ListMedia. sdc1 and unknown ids give an empty list, not an error. The
  // sizes are made up and do not match the length of what ReadMediaFile returns.
  if (id == "sr0") files = {{"readme.txt", 1024}};
  if (id == "sdb1")
    files = {{"server.key", 2048}, {"certs/ca.pem", 4096}, {"certs/server.crt", 3072}};
  return files;
}

Result<std::string> StubExecutor::ReadMediaFile(const Context& ctx, const std::string& id,
                                                const std::string& path) {
  Log("[stub] ReadMediaFile: {}/{}", id, path);
  TRY(spinUp(ctx, 400ms));
  // The extension alone decides the content, so paths that ListMediaFiles never named work too:
  // certs/ca.pem gives a certificate block, and an unknown extension gives a line that names the
  // path and the medium.
  const std::string ext = os::Ext(path);
  if (ext == ".key") return samplePem("PRIVATE KEY", 1, 56);
  if (ext == ".pem" || ext == ".cer" || ext == ".crt") return samplePem("CERTIFICATE", 3, 39);
  if (ext == ".txt") return "sample text content from stub media";
  return fmt::format("(stub) content of {} from {}", path, id);
}

}  // namespace tovak::vozida::executor
