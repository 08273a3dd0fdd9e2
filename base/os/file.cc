// Open files, and reading, writing and replacing whole ones. tree.cc has the rest of file.h.

#include "base/os/file.h"

#include <sys/random.h>
#include <unistd.h>

#include <memory>

#include "base/os/env.h"
#include "base/os/internal.h"

namespace tovak::os {

using internal::Check;
using internal::CStr;

namespace {

constexpr size_t kCopyBufferSize = 64 << 10;
constexpr char kTemporarySuffix[] = ".tmp";

}  // namespace

Result<std::string> internal::RandomPath(const std::string& dir, std::string_view pattern) {
  // A separator could lead the new path out of the given directory.
  if (pattern.contains('/')) return Fail("pattern {} contains path separator", pattern);
  uint64_t random = 0;
  // The kernel fills a request of eight bytes completely or fails, so the sign is all that needs
  // checking.
  if (Retry([&] { return getrandom(&random, sizeof random, 0); }) < 0) {
    return FailErrno("getrandom");
  }
  std::string name(pattern);
  // Without a "*", rfind returns npos, which min turns into the end of the name, where the digits
  // are appended. So "log-*.txt" becomes "log-", 16 hex digits and ".txt", while "log" gets the
  // digits at its end.
  name.replace(std::min(name.rfind('*'), name.size()), 1, fmt::format("{:016x}", random));
  return Join(dir.empty() ? TempDir() : dir, name);
}

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  Fd fd(Retry([&] { return open(CStr(path), flags | O_CLOEXEC, mode); }));
  TRY(Check(fd.get(), "open", path));
  return File(std::move(fd), path);
}

Result<File> File::Create(const std::string& path, mode_t mode) {
  return Open(path, O_RDWR | O_CREAT | O_TRUNC, mode);
}

Result<File> File::Recreate(const std::string& path, mode_t mode) {
  // The outcome can be ignored: usually nothing has the name, and if something stays there, O_EXCL
  // makes the open fail.
  unlink(CStr(path));
  return Open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

Result<File> File::CreateTemp(const std::string& dir, std::string_view pattern) {
  return Open(TRY(internal::RandomPath(dir, pattern)), O_RDWR | O_CREAT | O_EXCL, 0600);
}

Result<size_t> File::Read(std::span<char> buffer) {
  return TRY(ReadSome(fd(), buffer), "read {}", path_);
}

Result<size_t> File::ReadAt(int64_t offset, std::span<char> buffer) const {
  size_t total = 0;
  while (total < buffer.size()) {
    auto rest = buffer.subspan(total);
    // pread may return less than asked, so each round asks for the rest, at an offset moved by
    // what has arrived.
    ssize_t count = Retry([&] { return pread(fd(), rest.data(), rest.size(), offset + total); });
    if (count < 0) return FailErrno("read {}", path_);
    if (count == 0) break;
    total += count;
  }
  return total;
}

Result<std::string> File::ReadAll(size_t limit) {
  std::string content;
  TRY(CopyTo([&](std::string_view piece) -> Result<void> {
    // The content never exceeds the limit, so the subtraction cannot wrap, whereas a sum could.
    // With a limit of 10 and 8 bytes held, a piece of 2 fits and a piece of 3 fails.
    if (piece.size() > limit - content.size()) {
      return Fail(Error::FromErrno(EFBIG), "read {}", path_);
    }
    content += piece;
    return {};
  }));
  return content;
}

Result<int64_t> File::CopyTo(const Sink& sink) {
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferSize);
  for (int64_t total = 0;;) {
    size_t count = TRY(Read({buffer.get(), kCopyBufferSize}));
    if (count == 0) return total;
    // The piece points into the buffer, which the next round overwrites, so a sink must copy what
    // it keeps.
    TRY(sink({buffer.get(), count}));
    total += static_cast<int64_t>(count);
  }
}

Result<int64_t> File::CopyTo(File& destination) {
  return CopyTo([&](std::string_view piece) { return destination.Write(piece); });
}

Result<void> File::Write(std::string_view data) {
  TRY(WriteAll(fd(), data), "write {}", path_);
  return {};
}

Result<int64_t> File::Seek(int64_t offset, int whence) {
  off_t position = lseek(fd(), offset, whence);
  if (position < 0) return FailErrno("seek {}", path_);
  return position;
}

Result<void> File::Truncate(int64_t size) {
  return Check(Retry([&] { return ftruncate(fd(), size); }), "truncate", path_);
}

Result<void> File::Chmod(mode_t mode) {
  return Check(Retry([&] { return fchmod(fd(), mode); }), "chmod", path_);
}

Result<void> File::Chown(Owner owner) {
  return Check(Retry([&] { return fchown(fd(), owner.uid, owner.gid); }), "chown", path_);
}

Result<FileInfo> File::Stat() const {
  struct stat status{};
  TRY(Check(fstat(fd(), &status), "stat", path_));
  return internal::Describe(path_, status);
}

Result<void> File::Sync() {
  return Check(Retry([&] { return fsync(fd()); }), "sync", path_);
}

// Linux frees the number even when close fails, so it is released first and close is not retried:
// the number may already belong to another thread's file. A second Close does nothing and
// succeeds.
Result<void> File::Close() { return Check(fd_ ? close(fd_.Release()) : 0, "close", path_); }

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  return TRY(File::Open(path)).ReadAll(limit);
}

Result<void> WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  File file = TRY(File::Open(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
  TRY(file.Write(data));
  // Some file systems report a failed write only on closing, so this outcome counts too.
  return file.Close();
}

Result<void> CopyFile(const std::string& from, const std::string& to, std::optional<mode_t> mode) {
  File source = TRY(File::Open(from));
  FileInfo info = TRY(source.Stat());
  if (info.IsDir()) return Fail(Error::FromErrno(EISDIR), "read {}", from);
  // This must come before File::Create, which would truncate the source. Device and inode also
  // match when the other name is a hard link or a symbolic link. When nothing exists at the
  // destination, Stat fails and the copy goes ahead.
  if (auto other = Stat(to); other && other->device == info.device && other->inode == info.inode) {
    return Fail("copy {} to {}: same file", from, to);
  }
  // The mask drops the set-user-ID, set-group-ID and sticky bits, so 04755 is passed on as 0755.
  File copy = TRY(File::Create(to, mode.value_or(info.mode & 0777)));
  TRY(source.CopyTo(copy));
  return copy.Close();
}

Replacement::Replacement(File file, std::string path, bool sync)
    : file_(std::move(file)), path_(std::move(path)), sync_(sync) {}

// The source gives up pending_, or its destructor would remove the file that the new object is
// still writing.
Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      sync_(other.sync_),
      pending_(std::exchange(other.pending_, false)) {}

Replacement::~Replacement() {
  if (pending_) (void)Remove(file_.path());
}

Result<Replacement> Replacement::Begin(const std::string& path, const ReplaceOptions& options) {
  // From here on, a failing step destroys next, which removes the temporary file. Mode 0600 keeps
  // other users out until owner and mode are set.
  Replacement next(TRY(File::Recreate(path + kTemporarySuffix, 0600)), path, options.sync);
  if (options.owner) TRY(next.file_.Chown(*options.owner));
  // This follows Chown, which can clear the set-user-ID and set-group-ID bits. Unlike open, fchmod
  // ignores the umask.
  TRY(next.file_.Chmod(options.mode));
  return next;
}

Result<void> Replacement::Commit() {
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (sync_) TRY(file_.Sync());
  TRY(file_.Close());
  TRY(Rename(file_.path(), path_));
  // The temporary name is free again and may go to the next writer, so the destructor must leave
  // it alone.
  pending_ = false;
  // If syncing the directory fails, the caller gets an error although the new file is already in
  // place.
  return sync_ ? SyncDir(Dir(path_)) : Result<void>();
}

Result<void> ReplaceFile(const std::string& path, std::string_view data,
                         const ReplaceOptions& options) {
  Replacement next = TRY(Replacement::Begin(path, options));
  TRY(next.file().Write(data));
  return next.Commit();
}

Result<void> ReplaceSymlink(const std::string& target, const std::string& link) {
  // A symlink cannot be created over an existing name, so the new one is made beside it, after
  // clearing any leftover, and renamed into place in one step.
  const std::string temporary = link + kTemporarySuffix;
  (void)Remove(temporary);
  TRY(Symlink(target, temporary));
  if (auto renamed = Rename(temporary, link); !renamed) {
    (void)Remove(temporary);
    return renamed;
  }
  return SyncDir(Dir(link));
}

}  // namespace tovak::os
