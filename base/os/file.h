// Files and directories. An error names the operation and the path, as in
// "open /etc/x: no such file or directory", and keeps its errno.

#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "base/os/fd.h"
#include "base/os/path.h"
#include "base/time/time.h"

namespace tovak::os {

inline bool IsNotExist(const Error& error) { return error.Errno() == ENOENT; }
template <typename T>
bool IsNotExist(const Result<T>& result) {
  return !result && IsNotExist(result.error());
}

struct Owner {
  uid_t uid;
  gid_t gid;
};

struct FileInfo {
  std::string name;  // The last element of the path.
  int64_t size = 0;
  int64_t disk_size = 0;  // What its blocks take up.
  mode_t mode = 0;        // Type and permissions.
  Time modified;
  Owner owner{};
  uint64_t device = 0, inode = 0;

  bool IsDir() const { return S_ISDIR(mode); }
  bool IsRegular() const { return S_ISREG(mode); }
  bool IsSymlink() const { return S_ISLNK(mode); }
  mode_t permissions() const { return mode & 07777; }
};

// Takes a stream piece by piece; an error ends the stream.
using Sink = std::function<Result<void>(std::string_view)>;

// An open file.
class File {
 public:
  File() = default;
  File(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // `flags` and `mode` are those of open(2).
  static Result<File> Open(const std::string& path, int flags = O_RDONLY, mode_t mode = 0666);
  // For writing, created or truncated.
  static Result<File> Create(const std::string& path, mode_t mode = 0666);
  // For writing, always as a new file: what had the name, even a link, is unlinked, not followed.
  static Result<File> Recreate(const std::string& path, mode_t mode = 0666);
  // A new file of mode 0600 in `dir` (TempDir() if empty). Random characters take the place of the
  // last "*" of `pattern`, or follow it.
  static Result<File> CreateTemp(const std::string& dir, std::string_view pattern);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return path_; }

  // Up to a buffer's worth; 0 at the end.
  Result<size_t> Read(std::span<char> buffer);
  // Fills the buffer unless the file ends first. Does not move the position.
  Result<size_t> ReadAt(int64_t offset, std::span<char> buffer) const;
  // These read from the position to the end. More than `limit` bytes fail with EFBIG.
  Result<std::string> ReadAll(size_t limit = SIZE_MAX);
  Result<int64_t> CopyTo(const Sink& sink);
  Result<int64_t> CopyTo(File& destination);

  Result<void> Write(std::string_view data);
  Result<int64_t> Seek(int64_t offset, int whence = SEEK_SET);
  Result<void> Truncate(int64_t size);
  Result<void> Chmod(mode_t mode);
  Result<void> Chown(Owner owner);
  Result<FileInfo> Stat() const;
  Result<void> Sync();
  // For writers, to whom the outcome matters; the destructor closes too.
  Result<void> Close();

 private:
  Fd fd_;
  std::string path_;
};

Result<std::string> ReadFile(const std::string& path, size_t limit = SIZE_MAX);
// In place and unsynced. `mode`, less the umask, applies only to a file that is new.
Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode = 0644);
// The same for a copy, whose default mode is the source's. Refuses to copy a file onto itself.
Result<void> CopyFile(const std::string& from, const std::string& to,
                      std::optional<mode_t> mode = {});

struct ReplaceOptions {
  mode_t mode = 0644;  // Exactly, whatever the umask.
  std::optional<Owner> owner;
  bool sync = true;  // The file before the rename, its directory after.
};

// The next content of a file, written beside it under its name plus ".tmp". Readers see the old
// file until Commit and the whole new one after; dropped uncommitted, it leaves nothing behind.
// Writers of one path must take turns.
class Replacement {
 public:
  static Result<Replacement> Begin(const std::string& path, const ReplaceOptions& options = {});
  Replacement(Replacement&& other) noexcept;
  ~Replacement();

  File& file() { return file_; }
  Result<void> Commit();

 private:
  Replacement(File file, std::string path, bool sync);

  File file_;
  std::string path_;
  bool sync_;
  bool pending_ = true;
};

// A Replacement in one call.
Result<void> ReplaceFile(const std::string& path, std::string_view data,
                         const ReplaceOptions& options = {});
// Points `link` at `target`, durably. A reader sees the old target or the new one, never neither.
Result<void> ReplaceSymlink(const std::string& target, const std::string& link);

// All but Lstat follow links. The three questions answer false on any error.
Result<FileInfo> Stat(const std::string& path);
Result<FileInfo> Lstat(const std::string& path);
bool Exists(const std::string& path);
bool IsDir(const std::string& path);
bool IsRegular(const std::string& path);

Result<void> Rename(const std::string& from, const std::string& to);
Result<void> Symlink(const std::string& target, const std::string& link);
Result<std::string> ReadLink(const std::string& link);
Result<void> Chmod(const std::string& path, mode_t mode);
Result<void> Chown(const std::string& path, Owner owner);
Result<void> Lchown(const std::string& path, Owner owner);
Result<void> SetModified(const std::string& path, Time time);
// One file, link or empty directory, which must exist.
Result<void> Remove(const std::string& path);
// A whole tree, without following links. It need not exist.
Result<void> RemoveAll(const std::string& path);

Result<void> Mkdir(const std::string& path, mode_t mode = 0755);
// With its parents. It may exist already.
Result<void> MkdirAll(const std::string& path, mode_t mode = 0755);
// Named as by File::CreateTemp, with mode 0700.
Result<std::string> MkdirTemp(const std::string& dir, std::string_view pattern);
Result<void> SyncDir(const std::string& dir);

// Both sorted by name. ReadDir describes links as links and leaves out what vanishes meanwhile.
Result<std::vector<std::string>> ListDir(const std::string& dir);
Result<std::vector<FileInfo>> ReadDir(const std::string& dir);
// The existing paths that fit the shell wildcards, sorted.
std::vector<std::string> Glob(const std::string& pattern);

// Visits everything below `root` in name order, a directory before its content. Links are not
// followed, except the root. An error of the visitor ends the walk, as does a directory that
// cannot be read, unless it is below the root and `skip_unreadable` is set.
enum class Step { kContinue, kSkipDir, kStop };
using Visitor = std::function<Result<Step>(const std::string& path, const FileInfo& info)>;
Result<void> Walk(const std::string& root, const Visitor& visit, bool skip_unreadable = false);

// Absolute and cleaned; RealPath also resolves every link, so the path must exist.
Result<std::string> Abs(const std::string& path);
Result<std::string> RealPath(const std::string& path);

// In bytes. `available` is the part of `free` that an ordinary user may take.
struct DiskSpace {
  uint64_t total = 0, free = 0, available = 0;
};
Result<DiskSpace> StatDisk(const std::string& path);

}  // namespace tovak::os
