/*
 * Streams a zip archive through libarchive into a sink. Begin, Write, End and Close each make
 * libarchive calls, whose output arrives in State::write and goes on to the sink. An error of the
 * sink is kept in State and reported by State::check after the libarchive call returns.
 */
#include "base/archive/zip.h"

#include <archive.h>
#include <archive_entry.h>

#include <optional>

namespace tovak::archive {

struct ZipWriter::State {
  Sink sink;
  std::optional<Error> fault;
  bool abandoned = false;
  // Declared last and so destroyed first: freeing the archive can still call write, which needs
  // the members above.
  std::unique_ptr<::archive, int (*)(::archive*)> handle{archive_write_new(), archive_write_free};

  // Never reports a failure to libarchive, which would leak its compressor on that path.
  static la_ssize_t write(::archive*, void* self, const void* data, size_t size) {
    State& state = *static_cast<State*>(self);
    // After a fault or abandonment the bytes are dropped but still reported as written.
    if (!state.fault && !state.abandoned) {
      auto written = state.sink({static_cast<const char*>(data), size});
      if (!written) state.fault = written.error();
    }
    return static_cast<la_ssize_t>(size);
  }

  Result<void> check(la_ssize_t status) {
    // Comes before the status, because libarchive was told that the write succeeded.
    if (fault) return Fail(*fault);
    if (status >= ARCHIVE_WARN) return {};
    const char* reason = archive_error_string(handle.get());
    return Fail("zip: {}", reason ? reason : "write failed");
  }
};

ZipWriter::ZipWriter(Sink sink) : state_(std::make_unique<State>(std::move(sink))) {
  ::archive* handle = state_->handle.get();
  archive_write_set_format_zip(handle);
  // Turns off the gathering of output into blocks, which would delay bytes on their way to the
  // sink.
  archive_write_set_bytes_per_block(handle, 0);
  archive_write_open(handle, state_.get(), nullptr, State::write, nullptr);
}

// Freeing the handle closes the archive, which would otherwise send a central directory to the
// sink and make it look complete.
ZipWriter::~ZipWriter() { state_->abandoned = true; }

Result<void> ZipWriter::Begin(const std::string& name, Time modified, Method method) {
  TRY(End());
  // The method stays set for later entries, so both cases set it, and before the header is
  // written.
  TRY(state_->check(method == Method::kStore
                        ? archive_write_zip_set_compression_store(state_->handle.get())
                        : archive_write_zip_set_compression_deflate(state_->handle.get())));
  archive_entry* entry = archive_entry_new();
  Defer release([&] { archive_entry_free(entry); });
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_mode(entry, AE_IFREG | 0644);
  // No size is set, since it is not known yet; it follows the content in the archive.
  if (!modified.IsZero()) archive_entry_set_mtime(entry, modified.unix_seconds(), 0);
  return state_->check(archive_write_header(state_->handle.get(), entry));
}

Result<void> ZipWriter::Write(std::string_view data) {
  return state_->check(archive_write_data(state_->handle.get(), data.data(), data.size()));
}

Result<void> ZipWriter::End() {
  return state_->check(archive_write_finish_entry(state_->handle.get()));
}

Result<void> ZipWriter::Close() { return state_->check(archive_write_close(state_->handle.get())); }

}  // namespace tovak::archive
