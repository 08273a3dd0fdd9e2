// Reads tar archives front to back, in constant memory:
//
//   auto tar = TRY(archive::TarReader::OpenGzip(path));
//   while (auto entry = TRY(tar.Next())) {
//     if (entry->name == "schema.yaml") return tar.ReadAll();
//   }
//
// To tell a missing file from a bad gzip header, compose FileSource and GunzipSource yourself.

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/archive/stream.h"

namespace tovak::archive {

enum class EntryType { kFile, kDirectory, kSymlink, kHardLink, kOther };

// What the archive claims. Check `name` before it becomes a path, and never allocate by `size`.
struct TarEntry {
  std::string name;
  EntryType type = EntryType::kFile;
  uint64_t size = 0;
  uint32_t mode = 0;  // The low twelve bits.
  std::string link_target;
};

class TarReader {
 public:
  // An uncompressed file, in which entries that are not read are skipped by seeking.
  static Result<TarReader> Open(const std::string& path);
  static Result<TarReader> OpenGzip(const std::string& path);
  explicit TarReader(Source source);

  TarReader(TarReader&&) noexcept;
  TarReader& operator=(TarReader&&) noexcept;
  ~TarReader();

  // Moves to the next entry; none at the end of the archive.
  Result<std::optional<TarEntry>> Next();

  // These consume the current entry, and fail when the archive ends inside it.
  Result<uint64_t> CopyTo(const Sink& sink);
  Result<std::string> ReadAll(size_t limit = 64 << 20);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovak::archive
