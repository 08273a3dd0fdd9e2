/*
 * Reads tar entries through libarchive, which calls back into State for its bytes. Next opens the
 * archive on first use and moves from header to header; CopyTo and ReadAll then pull the content
 * of the entry it stopped at. A failure of the source or of the format is stored in State::fault,
 * and from then on Next returns that same error.
 */
#include "base/archive/tar.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <vector>

#include "base/archive/gzip.h"
#include "base/os/file.h"

namespace tovak::archive {
namespace {

EntryType typeOf(archive_entry* entry) {
  // Tested first because the link name is held apart from the file type, which alone would not
  // reveal a hard link.
  if (archive_entry_hardlink(entry)) return EntryType::kHardLink;
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      return EntryType::kFile;
    case AE_IFDIR:
      return EntryType::kDirectory;
    case AE_IFLNK:
      return EntryType::kSymlink;
    default:
      return EntryType::kOther;
  }
}

TarEntry describe(archive_entry* entry) {
  // libarchive returns null for a text that is absent, from which std::string must not be built.
  auto text = [](const char* value) { return std::string(value ? value : ""); };
  const char* hard_link = archive_entry_hardlink(entry);
  return {.name = text(archive_entry_pathname(entry)),
          .type = typeOf(entry),
          .size = static_cast<uint64_t>(std::max<int64_t>(archive_entry_size(entry), 0)),
          .mode = archive_entry_perm(entry) & 07777,
          .link_target = text(hard_link ? hard_link : archive_entry_symlink(entry))};
}

}  // namespace

// libarchive keeps a pointer to this object and `source` may point at `file`, so it lives on the
// heap and stays put when the reader moves. The handle is declared last and so freed first, while
// all that its callbacks use still exists.
struct TarReader::State {
  Source source;
  os::File file;  // Only when `source` reads straight from it.
  std::vector<char> buffer = std::vector<char>(kChunkSize);
  std::optional<Error> fault;  // Final once set.
  bool opened = false, source_ended = false, finished = false;
  std::unique_ptr<::archive, int (*)(::archive*)> handle{archive_read_new(), archive_read_free};

  static la_ssize_t read(::archive*, void* self, const void** data) {
    State& state = *static_cast<State*>(self);
    Result<size_t> size = state.source(state.buffer);
    // libarchive only learns that the read failed; the actual error waits here for fail().
    if (!size) state.fault = size.error();
    state.source_ended = size == 0;
    *data = state.buffer.data();
    return size ? static_cast<la_ssize_t>(*size) : -1;
  }

  // What is not skipped here is read instead, which is how a cut-off file gets noticed.
  static la_int64_t skip(::archive*, void* self, la_int64_t count) {
    os::File& file = static_cast<State*>(self)->file;
    if (!file) return 0;
    auto position = file.Seek(0, SEEK_CUR);
    auto info = file.Stat();
    // A seek past the end of a file succeeds, so the count is checked first. At position 1000 of a
    // 1500-byte file, skipping 600 returns 0, and reading then runs into the end.
    bool fits = position && info && count <= info->size - *position;
    return fits && file.Seek(count, SEEK_CUR) ? count : 0;
  }

  // libarchive's own texts speak of its internals.
  Failure fail() {
    // The first fault wins. Without one, the cause is judged by whether the source had already run
    // dry.
    if (!fault) fault = source_ended ? Error(kErrTruncated) : Error("invalid tar header");
    return Fail(*fault);
  }

  Result<void> open() {
    if (std::exchange(opened, true)) return {};
    archive_read_support_format_tar(handle.get());
    // Lets a source of zero bytes pass as an archive without entries.
    archive_read_support_format_empty(handle.get());
    // Opening already reads from the source to recognize the format, so source errors can surface
    // here.
    if (archive_read_open2(handle.get(), this, nullptr, read, skip, nullptr)) return fail();
    return {};
  }
};

TarReader::TarReader(Source source) : state_(std::make_unique<State>()) {
  state_->source = std::move(source);
}

TarReader::TarReader(TarReader&&) noexcept = default;
TarReader& TarReader::operator=(TarReader&&) noexcept = default;
TarReader::~TarReader() = default;

Result<TarReader> TarReader::Open(const std::string& path) {
  TarReader reader(nullptr);
  State& state = *reader.state_;
  state.file = TRY(os::File::Open(path));
  // Reads through `state.file`, whose position skip() moves as well; both must use the same file
  // object.
  state.source = std::bind_front(&os::File::Read, &state.file);
  return reader;
}

Result<TarReader> TarReader::OpenGzip(const std::string& path) {
  Source file = TRY(FileSource(path));
  // The gzip header is read here, so a bad one fails before the first Next.
  return TarReader(TRY(GunzipSource(std::move(file))));
}

Result<std::optional<TarEntry>> TarReader::Next() {
  if (state_->fault) return state_->fail();
  if (state_->finished) return std::nullopt;
  TRY(state_->open());
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(state_->handle.get(), &entry);
  // The warning is about a name that is not ASCII, whose bytes still arrive as they are.
  bool sound = status == ARCHIVE_OK || status == ARCHIVE_WARN || status == ARCHIVE_EOF;
  // A stored fault counts even when libarchive reports a usable status.
  if (!sound || state_->fault) return state_->fail();
  state_->finished = status == ARCHIVE_EOF;
  if (state_->finished) return std::nullopt;
  return describe(entry);
}

Result<uint64_t> TarReader::CopyTo(const Sink& sink) {
  Source content = [this](std::span<char> buffer) -> Result<size_t> {
    la_ssize_t size = archive_read_data(state_->handle.get(), buffer.data(), buffer.size());
    if (size < 0) return state_->fail();
    return size;
  };
  // A failing sink sets no fault, so the caller can still go on to the next entry.
  return Copy(content, sink);
}

Result<std::string> TarReader::ReadAll(size_t limit) {
  std::string content;
  TRY(CopyTo(StringSink(content, limit)));
  return content;
}

}  // namespace tovak::archive
