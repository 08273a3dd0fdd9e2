/*
 * Builds tar archives in memory and unpacks zip archives, both through libarchive. Tar feeds each
 * member to one writer whose output is appended to a string, and TarGz compresses the result.
 * Errors are thrown by check, and deferred calls free the libarchive objects on the way out.
 */
#include "base/archive/testing/builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

#include "base/archive/gzip.h"

namespace tovak::test {
namespace {

la_ssize_t check(::archive* handle, la_ssize_t status) {
  // Results from 0 up pass through, be they byte counts or ARCHIVE_EOF, which callers compare or
  // loop on. Warnings are negative but let through too.
  if (status >= 0 || status == ARCHIVE_WARN) return status;
  const char* reason = archive_error_string(handle);
  throw std::runtime_error(reason ? reason : "bad archive");
}

void add(::archive* tar, const TarMember& member) {
  archive_entry* entry = archive_entry_new();
  Defer release([&] { archive_entry_free(entry); });
  archive_entry_set_pathname(entry, member.name.c_str());
  if (member.name.ends_with('/')) {
    // A directory needs its execute bits to be entered: the default 0644 becomes 0755.
    archive_entry_set_mode(entry, AE_IFDIR | member.mode | 0111);
  } else if (!member.symlink_to.empty()) {
    archive_entry_set_mode(entry, AE_IFLNK | 0777);
    archive_entry_set_symlink(entry, member.symlink_to.c_str());
  } else {
    archive_entry_set_mode(entry, AE_IFREG | member.mode);
    // The tar header precedes the content and states its size, so the size must be set before the
    // header is written.
    archive_entry_set_size(entry, std::ssize(member.content));
  }
  check(tar, archive_write_header(tar, entry));
  check(tar, archive_write_data(tar, member.content.data(), member.content.size()));
}

}  // namespace

std::string Tar(const std::vector<TarMember>& members) {
  auto append = [](::archive*, void* out, const void* data, size_t size) -> la_ssize_t {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  };
  std::string bytes;
  ::archive* tar = archive_write_new();
  // Declared after `bytes` and so run before it is destroyed: freeing an unclosed archive may
  // still append to it.
  Defer release([&] { archive_write_free(tar); });
  archive_write_set_format_pax_restricted(tar);
  archive_write_set_bytes_per_block(tar, 0);
  check(tar, archive_write_open(tar, &bytes, nullptr, append, nullptr));
  for (const TarMember& member : members) add(tar, member);
  // Closing writes the end of the archive, so it has to come before `bytes` is returned.
  check(tar, archive_write_close(tar));
  return bytes;
}

std::string TarGz(const std::vector<TarMember>& members) { return archive::Gzip(Tar(members)); }

std::map<std::string, std::string> Unzip(std::string_view bytes) {
  ::archive* zip = archive_read_new();
  Defer release([&] { archive_read_free(zip); });
  // The seekable reader starts from the central directory at the end, which an unfinished archive
  // lacks.
  archive_read_support_format_zip_seekable(zip);
  check(zip, archive_read_open_memory(zip, bytes.data(), bytes.size()));
  std::map<std::string, std::string> files;
  for (archive_entry* entry; check(zip, archive_read_next_header(zip, &entry)) != ARCHIVE_EOF;) {
    // Entries of the same name share one string: contents "x" and "y" come out as "xy".
    std::string& content = files[archive_entry_pathname(entry)];
    char buffer[4096];
    while (la_ssize_t size = check(zip, archive_read_data(zip, buffer, sizeof buffer))) {
      content.append(buffer, size);
    }
  }
  return files;
}

}  // namespace tovak::test
