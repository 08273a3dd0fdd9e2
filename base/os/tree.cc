// The part of file.h that works on names and directories.

#include <dirent.h>
#include <glob.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/os/file.h"
#include "base/os/internal.h"

namespace tovak::os {

using internal::Check;
using internal::CStr;

namespace {

// Expects a freshly opened directory: the copied descriptor shares its read position with the
// original, so a second listing would start where the first ended.
Result<std::vector<std::string>> listOpenDir(const File& dir) {
  // closedir closes the descriptor it was given. The copy lets dir stay open for removeTree, which
  // goes on to use it for the children.
  Fd copy(fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0));
  DIR* stream = copy ? fdopendir(copy.get()) : nullptr;
  if (stream == nullptr) return FailErrno("readdir {}", dir.path());
  (void)copy.Release();
  Defer close_stream([&] { closedir(stream); });

  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  for (const dirent* entry; (entry = readdir(stream)) != nullptr; errno = 0) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) return FailErrno("readdir {}", dir.path());
  std::ranges::sort(names);
  return names;
}

// Works through descriptors, so that a directory swapped for a link meanwhile leads nowhere else.
// Removes all it can, and reports the first failure.
Result<void> removeTree(int parent, const std::string& name, const std::string& path) {
  // Tried on everything first, since it removes a link itself and never its target. A name that is
  // already gone counts as removed.
  if (unlinkat(parent, CStr(name), 0) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  // Kept because openat below overwrites errno.
  const Error not_unlinked = Error::FromErrno();

  File dir(Fd(openat(parent, CStr(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), path);
  if (!dir) {
    if (errno == ENOENT) return {};
    // ENOTDIR means that this is no directory after all, so the reason unlinkat gave is the useful
    // one, such as a parent without write permission.
    return Fail(errno == ENOTDIR ? not_unlinked : Error::FromErrno(), "remove {}", path);
  }
  Result<void> outcome;
  for (const std::string& child : TRY(listOpenDir(dir))) {
    auto removed = removeTree(dir.fd(), child, Join(path, child));
    // Only a success is overwritten, so the first failure stays while the remaining children are
    // still tried.
    if (outcome) outcome = removed;
  }
  // Tried even after a child failed. If the directory goes anyway, nothing is left to complain of.
  if (unlinkat(parent, CStr(name), AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
  return outcome ? FailErrno("remove {}", path) : outcome;
}

// Visits a directory before its children. Entries come from Lstat, so a link to a directory is
// visited but not entered.
Result<Step> walkEntries(const std::string& dir, const std::vector<FileInfo>& entries,
                         const Visitor& visit, bool skip_unreadable) {
  for (const FileInfo& entry : entries) {
    const std::string path = Join(dir, entry.name);
    Step step = TRY(visit(path, entry));
    // Any step but kContinue keeps the walk out of this directory; only kStop also ends the walk,
    // passing up through each level.
    if (step == Step::kContinue && entry.IsDir()) {
      auto children = ReadDir(path);
      // The directory may have vanished since it was listed, perhaps removed by the visitor.
      if (!children && (skip_unreadable || IsNotExist(children))) continue;
      if (!children) return Fail(children.error());
      step = TRY(walkEntries(path, *children, visit, skip_unreadable));
    }
    if (step == Step::kStop) return step;
  }
  return Step::kContinue;
}

}  // namespace

// st_blocks counts units of 512 bytes whatever the filesystem's block size: 8 blocks are 4096
// bytes. A sparse file can thus have a disk_size below its size.
FileInfo internal::Describe(const std::string& path, const struct stat& status) {
  return {.name = Base(path),
          .size = status.st_size,
          .disk_size = status.st_blocks * 512,
          .mode = status.st_mode,
          .modified = Time::Unix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec),
          .owner = {status.st_uid, status.st_gid},
          .device = status.st_dev,
          .inode = status.st_ino};
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat status{};
  TRY(Check(stat(CStr(path), &status), "stat", path));
  return internal::Describe(path, status);
}

Result<FileInfo> Lstat(const std::string& path) {
  struct stat status{};
  TRY(Check(lstat(CStr(path), &status), "lstat", path));
  return internal::Describe(path, status);
}

// Follows links, so a dangling link does not exist here. Any other failure of Stat, such as an
// unsearchable parent, also gives false.
bool Exists(const std::string& path) { return Stat(path).has_value(); }

bool IsDir(const std::string& path) { return Stat(path).value_or(FileInfo{}).IsDir(); }

bool IsRegular(const std::string& path) { return Stat(path).value_or(FileInfo{}).IsRegular(); }

// Replaces an existing file at the new name in one step, but fails between filesystems.
Result<void> Rename(const std::string& from, const std::string& to) {
  if (rename(CStr(from), CStr(to)) != 0) return FailErrno("rename {} {}", from, to);
  return {};
}

Result<void> Symlink(const std::string& target, const std::string& link) {
  if (Retry([&] { return symlink(CStr(target), CStr(link)); }) != 0) {
    return FailErrno("symlink {} {}", target, link);
  }
  return {};
}

Result<std::string> ReadLink(const std::string& link) {
  char target[PATH_MAX];
  ssize_t size = readlink(CStr(link), target, sizeof target);
  if (size < 0) return FailErrno("readlink {}", link);
  // readlink adds no terminating null, so the length must come from its result.
  return std::string(target, size);
}

Result<void> Chmod(const std::string& path, mode_t mode) {
  return Check(Retry([&] { return chmod(CStr(path), mode); }), "chmod", path);
}

Result<void> Chown(const std::string& path, Owner owner) {
  return Check(Retry([&] { return chown(CStr(path), owner.uid, owner.gid); }), "chown", path);
}

Result<void> Lchown(const std::string& path, Owner owner) {
  return Check(Retry([&] { return lchown(CStr(path), owner.uid, owner.gid); }), "lchown", path);
}

Result<void> SetModified(const std::string& path, Time time) {
  // The first entry is the access time, which UTIME_OMIT leaves alone.
  const timespec times[] = {{0, UTIME_OMIT}, {time.unix_seconds(), time.nanosecond()}};
  return Check(utimensat(AT_FDCWD, CStr(path), times, 0), "chtimes", path);
}

Result<void> Remove(const std::string& path) { return Check(remove(CStr(path)), "remove", path); }

Result<void> RemoveAll(const std::string& path) {
  if (path.empty()) return {};
  // Refuses a path such as "a/..", which would otherwise empty the parent of a.
  const std::string last = Base(path);
  if (last == "/" || last == "." || last == "..") {
    return Fail(Error::FromErrno(EINVAL), "remove {}", path);
  }
  // A trailing slash would make the kernel follow a link.
  return removeTree(AT_FDCWD, path.substr(0, path.find_last_not_of('/') + 1), path);
}

Result<void> Mkdir(const std::string& path, mode_t mode) {
  return Check(mkdir(CStr(path), mode), "mkdir", path);
}

Result<void> MkdirAll(const std::string& path, mode_t mode) {
  if (auto info = Stat(path)) {
    if (info->IsDir()) return {};
    return Fail(Error::FromErrno(ENOTDIR), "mkdir {}", path);
  }
  // For "a/b/c" this makes a, then a/b. The recursion ends at a path that exists or is its own
  // parent.
  if (std::string parent = Dir(Clean(path)); parent != path) TRY(MkdirAll(parent, mode));
  auto made = Mkdir(path, mode);
  // Someone else may have made the directory since the Stat above, which is just as good.
  return made || IsDir(path) ? Result<void>() : made;
}

Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern) {
  std::string path = TRY(internal::RandomPath(dir, pattern));
  // mkdir fails on a name that exists, so a directory made by someone else is never handed out.
  TRY(Mkdir(path, 0700));
  return path;
}

// Syncing a file does not make its name durable; after a create or rename the directory needs its
// own sync.
Result<void> SyncDir(const std::string& dir) {
  return TRY(File::Open(dir, O_RDONLY | O_DIRECTORY)).Sync();
}

Result<std::vector<std::string>> ListDir(const std::string& dir) {
  return listOpenDir(TRY(File::Open(dir, O_RDONLY | O_DIRECTORY)));
}

Result<std::vector<FileInfo>> ReadDir(const std::string& dir) {
  std::vector<FileInfo> entries;
  for (const std::string& name : TRY(ListDir(dir))) {
    auto info = Lstat(dir + "/" + name);
    // An entry deleted since the listing is left out; any other failure fails the whole read.
    if (!IsNotExist(info)) entries.push_back(TRY(std::move(info)));
  }
  return entries;
}

std::vector<std::string> Glob(const std::string& pattern) {
  glob_t found{};
  Defer release([&] { globfree(&found); });
  // No match and a failed search both give an empty list. Sorting is left to the line below, which
  // goes by bytes and not by locale.
  if (glob(CStr(pattern), GLOB_NOSORT, nullptr, &found) != 0) return {};
  std::vector<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
  std::ranges::sort(paths);
  return paths;
}

// The root itself is not visited, and failing to read it is an error even with skip_unreadable. A
// visitor's kStop counts as success.
Result<void> Walk(const std::string& root, const Visitor& visit, bool skip_unreadable) {
  TRY(walkEntries(root, TRY(ReadDir(root)), visit, skip_unreadable));
  return {};
}

Result<std::string> Abs(const std::string& path) {
  if (IsAbs(path)) return Clean(path);
  // Links are resolved in the working directory only, so the path itself need not exist.
  return Join(TRY(RealPath(".")), path);
}

Result<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(CStr(path), resolved) == nullptr) return FailErrno("lstat {}", path);
  return resolved;
}

Result<DiskSpace> StatDisk(const std::string& path) {
  struct statvfs disk{};
  TRY(Check(Retry([&] { return statvfs(CStr(path), &disk); }), "statfs", path));
  // The counts are in units of f_frsize, not f_bsize. Free includes blocks reserved for root;
  // available leaves them out.
  return DiskSpace{.total = disk.f_blocks * disk.f_frsize,
                   .free = disk.f_bfree * disk.f_frsize,
                   .available = disk.f_bavail * disk.f_frsize};
}

}  // namespace tovak::os
