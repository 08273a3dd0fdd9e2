/*
 * Unpacks a gzipped tar archive below a destination directory and checks the programs it delivers.
 * ExtractBundle walks down to each entry's directory through open descriptors, writes the file
 * there, and keeps the manifest's descriptor open so that it parses the very file it wrote.
 * Extraction compares no digests: ValidateExtractedBinaries does that afterwards, from the
 * returned root and manifest.
 */
#include "backend/cmd/corrin/bundle.h"

#include <unistd.h>

#include "backend/cmd/corrin/fs.h"
#include "base/archive/gzip.h"
#include "base/archive/tar.h"
#include "base/text/text.h"

namespace tovak::corrin {
namespace {

Failure traversal(const archive::TarEntry& entry) {
  return Fail("tar path traversal: {}", entry.name);
}

// O_NOFOLLOW covers only the last component of name, which is why descend passes an entry's
// directories one by one.
Result<os::File> openAt(int dir, const std::string& name, const std::string& path, int flags,
                        mode_t mode = 0) {
  os::Fd fd(openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return FailErrno("open {}", path);
  return os::File(std::move(fd), path);
}

// Opens a directory of the entry's, creating it if need be.
Result<os::File> enter(int parent, const std::string& name, const std::string& path,
                       const archive::TarEntry& entry) {
  // Whatever already has the name is accepted here; the open below then refuses anything but a
  // real directory.
  if (mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return FailErrno("mkdir {}", path);
  }
  auto dir = openAt(parent, name, path, O_RDONLY | O_DIRECTORY);
  if (!dir && os::ReadLink(path)) return traversal(entry);
  return dir;
}

// Goes down one descriptor at a time, so that no check can be overtaken by a change to the tree.
Result<os::File> descend(const std::string& destination, std::string_view relative,
                         const archive::TarEntry& entry) {
  os::File dir = TRY(enter(AT_FDCWD, destination, destination, entry));
  for (std::string_view name : text::Split(relative, "/")) {
    // A leading slash leaves an empty part, so "/core/bin" goes down through "core" and "bin"
    // only.
    if (name.empty() || name == ".") continue;
    dir = TRY(enter(dir.fd(), std::string(name), os::Join(dir.path(), name), entry));
  }
  return dir;
}

// Returns the file still open.
Result<os::File> extractFile(archive::TarReader& tar, const archive::TarEntry& entry, os::File& dir,
                             const std::string& name) {
  const std::string path = os::Join(dir.path(), name);
  // Frees the name for O_EXCL, removing a link rather than its target. If something stays, the
  // open below fails.
  unlinkat(dir.fd(), name.c_str(), 0);
  os::File file = TRY(openAt(dir.fd(), name, path, O_RDWR | O_CREAT | O_EXCL, entry.mode & 0777));
  TRY(tar.CopyTo([&](std::string_view data) { return file.Write(data); }));
  // The data is synced before the directory that names it, and both before the next entry is read.
  TRY(file.Sync(), "fsync extracted file {}", path);
  TRY(dir.Sync(), "sync extracted dir {}", dir.path());
  return file;
}

}  // namespace

Result<ExtractedBundle> ExtractBundle(const std::string& path, const std::string& destination) {
  archive::Source compressed = TRY(archive::FileSource(path));
  archive::TarReader tar(TRY(archive::GunzipSource(std::move(compressed)), "gzip"));
  // A trailing slash would make the kernel follow a link.
  const std::string top = os::Clean(destination);

  os::File manifest_file;
  while (auto entry = TRY(tar.Next(), "tar read")) {
    const std::string name = os::Clean(entry->name);
    // Cleaning turns "a/../../x" into "../x", which is refused here.
    if (name.contains("..")) return traversal(*entry);
    if (entry->type == archive::EntryType::kDirectory) TRY(descend(top, name, *entry));
    // Links and other special entries are passed over without an error.
    if (entry->type != archive::EntryType::kFile) continue;

    os::File dir = TRY(descend(top, os::Dir(name), *entry));
    os::File file = TRY(extractFile(tar, *entry, dir, os::Base(name)));
    // The manifest may lie at any depth, and its directory becomes the root. If there are several,
    // the last one counts.
    if (os::Base(name) == "manifest.json") manifest_file = std::move(file);
  }

  if (!manifest_file) return Fail("bundle missing manifest.json");
  TRY(manifest_file.Seek(0));
  const std::string text = TRY(manifest_file.ReadAll());
  manifest::Bundle manifest = TRY(manifest::ParseBundle(text));
  return ExtractedBundle{os::Dir(manifest_file.path()), std::move(manifest)};
}

Result<void> ValidateExtractedBinaries(const ExtractedBundle& bundle) {
  for (const char* name : manifest::kPrograms) {
    TRY(fs::VerifySHA256(bundle.ProgramPath(name), bundle.Digest(name)), "binary {}", name);
  }
  return {};
}

}  // namespace tovak::corrin
