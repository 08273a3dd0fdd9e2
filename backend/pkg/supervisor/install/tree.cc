#include "backend/pkg/supervisor/install/tree.h"

#include <fcntl.h>
#include <unistd.h>

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/os/file.h"

namespace tovak::supervisor {
namespace {

// How much is copied between two looks at the context.
constexpr size_t kStride = 64 << 20;
// A few files are synced one by one, so as not to wait for what others write. For more than this,
// syncing the whole file system once is faster.
constexpr size_t kMaxSingleSyncs = 64;

// The kernel moves the bytes itself, or shares the blocks where it can. Whatever makes it refuse,
// plain reads and writes take over at the same position and report a real fault in their turn.
Result<void> copyContents(const Context& ctx, os::File& from, os::File& to) {
  while (true) {
    TRY(ctx.Check());
    ssize_t copied = copy_file_range(from.fd(), nullptr, to.fd(), nullptr, kStride, 0);
    if (copied == 0) return to.Close();
    if (copied < 0) break;
  }
  TRY(from.CopyTo([&](std::string_view piece) -> Result<void> {
    TRY(ctx.Check());
    return to.Write(piece);
  }));
  return to.Close();
}

Result<void> copyRegular(const Context& ctx, const std::string& from, const std::string& to,
                         mode_t mode) {
  auto source = TRY(os::File::Open(from, O_RDONLY | O_NONBLOCK), "failed to open source file");
  auto target = TRY(os::File::Recreate(to, mode & 0777), "failed to create destination file");
  TRY(copyContents(ctx, source, target), "failed to copy file contents");
  return {};
}

}  // namespace

// Examined before it is opened: opening a named pipe would block, and a socket cannot be opened.
Result<void> copyFile(const Context& ctx, const std::string& from, const std::string& to) {
  os::FileInfo info = TRY(os::Stat(from), "failed to stat source file");
  if (!info.IsRegular()) {
    launcherlog::Warn("[copyFile] Skipping non-regular file: {}", from);
    return {};
  }
  TRY(os::MkdirAll(os::Dir(to)), "failed to create destination directory");
  return copyRegular(ctx, from, to, info.mode);
}

Result<void> copyTree(const Context& ctx, const std::string& from, const std::string& to) {
  for (const os::FileInfo& entry : TRY(os::ReadDir(from))) {
    TRY(ctx.Check());
    std::string source = os::Join(from, entry.name);
    std::string target = os::Join(to, entry.name);
    if (entry.IsRegular()) {
      TRY(copyRegular(ctx, source, target, entry.mode));
    } else if (entry.IsDir()) {
      // A read-only directory is ours to write to until it is filled.
      TRY(os::MkdirAll(target, 0700));
      TRY(os::Chmod(target, 0700));
      TRY(copyTree(ctx, source, target));
      TRY(os::Chmod(target, entry.mode & 0777));
    } else {
      TRY(copyFile(ctx, source, target));
    }
  }
  return {};
}

Result<void> syncTree(const Context& ctx, const std::string& root) {
  std::vector<std::string> paths{root};
  auto collect = [&](const std::string& path, const os::FileInfo& info) -> Result<os::Step> {
    if (info.IsRegular() || info.IsDir()) paths.push_back(path);
    return paths.size() > kMaxSingleSyncs ? os::Step::kStop : os::Step::kContinue;
  };
  TRY(os::Walk(root, collect, /*skip_unreadable=*/true));

  if (paths.size() > kMaxSingleSyncs) {
    os::File dir = TRY(os::File::Open(root));
    if (syncfs(dir.fd()) != 0) return FailErrno("sync {}", root);
    return {};
  }
  for (const std::string& path : paths) {
    TRY(ctx.Check());
    // What its owner may not read is left to the kernel's own write-back.
    if (auto file = os::File::Open(path)) TRY(file->Sync());
  }
  return {};
}

}  // namespace tovak::supervisor
