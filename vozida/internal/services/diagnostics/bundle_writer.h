#pragma once

#include <string>

#include "base/archive/zip.h"
#include "vozida/internal/services/diagnostics/diagnostics.h"

namespace tovak::vozida::diagnostics {

// The archive, with errors that name the entry.
class BundleWriter {
 public:
  explicit BundleWriter(const Output& output) : output_(output), zip_(output.write) {}

  Result<void> Create(std::string name, Time modified = {},
                      archive::ZipWriter::Method method = archive::ZipWriter::Method::kDeflate) {
    entry_ = std::move(name);
    TRY(zip_.Begin(entry_, modified, method), "create {}", entry_);
    return {};
  }
  // Adds to the current entry, and sends on what the compressor has let go of.
  Result<void> Write(std::string_view data) {
    TRY(zip_.Write(data), "write {}", entry_);
    return flush();
  }
  Result<void> End() {
    TRY(zip_.End(), "write {}", entry_);
    return flush();
  }
  // A whole entry.
  Result<void> Add(std::string name, std::string_view content) {
    TRY(Create(std::move(name)));
    TRY(Write(content));
    return End();
  }
  Result<void> Close() {
    TRY(zip_.Close());
    return flush();
  }

 private:
  Result<void> flush() {
    if (output_.flush) TRY(output_.flush(), "write {}", entry_);
    return {};
  }

  const Output& output_;
  archive::ZipWriter zip_;
  std::string entry_;
};

}  // namespace tovak::vozida::diagnostics
