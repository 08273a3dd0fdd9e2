#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovak::vozida::diagnostics {

// Replaces secrets by a short fingerprint, so that two bundles can be compared without showing
// them. Takes time linear in the text, which need not be UTF-8. For one thread.
class Redactor {
 public:
  std::string Text(std::string_view text);
  int64_t Count() const { return count_; }

 private:
  friend class LineRedactor;
  int64_t count_ = 0;
};

// The same for one file that comes line by line.
class LineRedactor {
 public:
  explicit LineRedactor(Redactor& redactor) : redactor_(redactor) {}

  // Takes a line without its line feed. None for the lines after the first of a private key. The
  // result is valid until the next call, and as long as `line` is.
  std::optional<std::string_view> Line(std::string_view line);

 private:
  Redactor& redactor_;
  bool in_key_ = false;
  std::string redacted_;
};

}  // namespace tovak::vozida::diagnostics
