#include "base/os/below.h"

#include <unistd.h>

#include <cstdio>

#include "base/os/internal.h"
#include "base/text/text.h"

namespace tovak::os {
namespace {

using internal::Check;
using internal::CStr;

Result<File> openIn(const File& dir, const std::string& name, int flags) {
  std::string path = Join(dir.path(), name);
  const int fd =
      Retry([&] { return openat(dir.fd(), CStr(name), flags | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) return FailErrno("open {}", path);
  return File(Fd(fd), std::move(path));
}

// The type and permissions of the entry itself.
Result<mode_t> modeIn(const File& dir, const std::string& name) {
  const std::string path = Join(dir.path(), name);
  struct stat status{};
  TRY(Check(fstatat(dir.fd(), CStr(name), &status, AT_SYMLINK_NOFOLLOW), "open", path));
  return status.st_mode;
}

}  // namespace

Result<File> OpenDirBelow(const std::string& trusted, std::string_view relative) {
  File dir = TRY(File::Open(trusted, O_RDONLY | O_DIRECTORY));
  for (std::string_view element : text::Split(relative, "/")) {
    if (element.empty()) continue;
    if (element == "..") return Fail("{} leads out of {}", relative, trusted);
    const std::string name(element);
    auto next = openIn(dir, name, O_RDONLY | O_DIRECTORY);
    if (!next && S_ISLNK(modeIn(dir, name).value_or(0))) {
      return Fail("{} is a symbolic link", Join(dir.path(), name));
    }
    dir = TRY(std::move(next));
  }
  return dir;
}

Result<File> OpenRegularBelow(const std::string& trusted, std::string_view relative) {
  const File dir = TRY(OpenDirBelow(trusted, Dir(relative)));
  const std::string name = Base(relative);
  // Merely opening a device can act on it. The second look covers a swap after the first.
  if (const mode_t mode = TRY(modeIn(dir, name)); S_ISREG(mode)) {
    File file = TRY(openIn(dir, name, O_RDONLY | O_NONBLOCK));
    if (TRY(file.Stat()).IsRegular()) return file;
  }
  return Fail("not a regular file");
}

Result<void> ReplaceFileIn(File& dir, const std::string& name, std::string_view data,
                           const ReplaceOptions& options) {
  const std::string temporary = name + ".tmp";
  auto discard = [&] { unlinkat(dir.fd(), CStr(temporary), 0); };
  discard();
  File next = TRY(openIn(dir, temporary, O_WRONLY | O_CREAT | O_EXCL));
  Defer unless_renamed(discard);
  TRY(next.Write(data));
  if (options.owner) TRY(next.Chown(*options.owner));
  TRY(next.Chmod(options.mode));
  if (options.sync) TRY(next.Sync());
  TRY(next.Close());
  const std::string path = Join(dir.path(), name);
  TRY(Check(renameat(dir.fd(), CStr(temporary), dir.fd(), CStr(name)), "rename", path));
  unless_renamed.Dismiss();
  return options.sync ? dir.Sync() : Result<void>();
}

}  // namespace tovak::os
