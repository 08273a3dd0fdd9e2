#include <algorithm>
#include <utility>

#include "base/os/below.h"
#include "base/text/text.h"
#include "vozida/internal/executor/alpine.h"
#include "vozida/internal/executor/lsblk.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::executor {
namespace {

constexpr char kMediaMounts[] = "/run/vozida/mounts";
constexpr std::string_view kSkippedDirs[] = {".Trashes", "System Volume Information",
                                             "$RECYCLE.BIN"};
constexpr int kMaxDepth = 5;
constexpr size_t kMaxFiles = 100;
constexpr int64_t kMaxFileSize = 1 << 20;

std::string shortSize(uint64_t size) {
  for (auto [shift, unit] : {std::pair(40, 'T'), {30, 'G'}, {20, 'M'}, {10, 'K'}}) {
    if (size >> shift) return fmt::format("{:.1f}{}", std::ldexp(size, -shift), unit);
  }
  return fmt::format("{}B", size);
}

bool isRemovable(const LsblkDevice& device) {
  const std::string flag = json::Dump(device.rm);  // Its type differs between versions of lsblk.
  const std::string_view bare = text::Trim(flag, "\" ");
  return bare == "true" || bare == "1" || device.tran == "usb";
}

MediaDevice describe(const LsblkDevice& device) {
  MediaDevice medium{.id = device.name,
                     .display_name = "Removable Drive",
                     .fstype = device.fstype,
                     .available = !device.fstype.empty()};
  if (device.tran == "usb") medium.display_name = "USB Drive";
  if (device.type == "rom") medium.display_name = "CD-ROM";
  if (!device.label.empty()) medium.label = device.label;
  if (device.size) medium.size = shortSize(*device.size);
  if (!medium.available) medium.reason = kNoFilesystemReason;
  return medium;
}

bool isWorthEntering(std::string_view name, std::string_view relative) {
  return !name.starts_with('.') && std::ranges::count(kSkippedDirs, name) == 0 &&
         std::ranges::count(relative, '/') < kMaxDepth;
}

}  // namespace

// Only what is listed as removable just now may be mounted, never the appliance's own disk.
Result<void> AlpineExecutor::checkMedium(const Context& ctx, const std::string& id) {
  if (id.empty() ||
      !std::ranges::all_of(id, [](char c) { return text::IsLetter(c) || text::IsDigit(c); })) {
    return Fail("invalid media ID: {}", id);
  }
  for (const MediaDevice& medium : TRY(ListMedia(ctx))) {
    if (medium.id == id && medium.available) return {};
  }
  return Fail("media {} is not an available removable device", id);
}

Result<std::string> AlpineExecutor::mountMedium(const Context& ctx, const std::string& id) {
  std::string dir = os::Join(kMediaMounts, id);
  TRY(os::MkdirAll(dir), "create mount point");
  TRY(mountReadOnly(ctx, "/dev/" + id, dir));
  return dir;
}

// Under no request's context: a caller that has left must not leave the medium mounted.
void AlpineExecutor::unmountMedium(const std::string& dir) {
  if (auto unmounted = RunCommand({}, {"umount", dir}).result; !unmounted) {
    Log("[alpine] umount {} failed, trying lazy unmount: {}", dir, unmounted.error());
    RunCommand({}, {"umount", "-l", dir});
  }
  (void)os::Remove(dir);
}

Result<std::vector<MediaDevice>> AlpineExecutor::ListMedia(const Context& ctx) {
  std::vector<MediaDevice> media;
  for (const LsblkDevice& disk : TRY(Lsblk(*this, ctx, "NAME,SIZE,TYPE,FSTYPE,LABEL,TRAN,RM"))) {
    for (LsblkDevice device : disk.children.empty() ? std::vector{disk} : disk.children) {
      if (device.tran.empty()) device.tran = disk.tran;
      if (isRemovable(disk) || isRemovable(device) || device.type == "rom") {
        media.push_back(describe(device));
      }
    }
  }
  return media;
}

Result<std::vector<MediaFile>> AlpineExecutor::ListMediaFiles(const Context& ctx,
                                                              const std::string& id) {
  TRY(checkMedium(ctx, id));
  std::lock_guard lock(media_mutex_);
  const std::string dir = TRY(mountMedium(ctx, id));
  Defer unmount([&] { unmountMedium(dir); });

  std::vector<MediaFile> files;
  auto visit = [&](const std::string& path, const os::FileInfo& info) -> Result<os::Step> {
    TRY(ctx.Check());
    std::string relative = path.substr(dir.size() + 1);
    if (info.IsDir()) {
      return isWorthEntering(info.name, relative) ? os::Step::kContinue : os::Step::kSkipDir;
    }
    files.push_back({std::move(relative), info.size});
    return files.size() < kMaxFiles ? os::Step::kContinue : os::Step::kStop;
  };
  TRY(os::Walk(dir, visit, /*skip_unreadable=*/true));
  return files;
}

Result<std::string> AlpineExecutor::ReadMediaFile(const Context& ctx, const std::string& id,
                                                  const std::string& path) {
  TRY(checkMedium(ctx, id));
  if (os::IsAbs(path) || path.contains("..") || path.contains('\0')) {
    return Fail("invalid file path: must be relative without '..' components");
  }
  std::lock_guard lock(media_mutex_);
  const std::string dir = TRY(mountMedium(ctx, id));
  Defer unmount([&] { unmountMedium(dir); });

  const std::string resolved = TRY(os::RealPath(os::Join(dir, path)), "resolve path");
  const auto relative = os::Below(dir, resolved);
  if (!relative) return Fail("path traversal detected");
  const int64_t size = TRY(os::Stat(resolved), "stat file").size;
  if (size > kMaxFileSize) return Fail("file too large ({} bytes). Maximum size is 1MB", size);
  os::File file = TRY(os::OpenRegularBelow(dir, *relative), "read file");
  // One byte past the limit tells a file that grew since the size was taken.
  std::string content(static_cast<size_t>(kMaxFileSize) + 1, '\0');
  content.resize(TRY(file.ReadAt(0, content), "read file"));
  if (std::cmp_greater(content.size(), kMaxFileSize)) {
    return Fail("file too large (more than {} bytes). Maximum size is 1MB", kMaxFileSize);
  }
  Log("[alpine] imported {} bytes from {} ({})", content.size(), id, os::Base(path));
  return content;
}

}  // namespace tovak::vozida::executor
