#include "vozida/internal/config/store.h"

#include <set>

#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::vozida::config {
namespace {

Result<void> save(const Config& cfg, const std::string& path) {
  TRY(os::MkdirAll(os::Dir(path)), "create config dir");
  auto next = TRY(os::Replacement::Begin(path, {.mode = 0600}), "write temp config");
  TRY(next.file().Write(json::Write(cfg, {.indent = 2})), "write temp config");
  TRY(next.Commit(), "rename config");
  return {};
}

Result<void> checkChange(const Config& before, const Config& after) {
  const std::vector<std::string> old = before.Validate();
  const std::set<std::string> tolerated(old.begin(), old.end());
  std::vector<std::string> errs = after.Validate();
  std::erase_if(errs, [&](const std::string& message) { return tolerated.contains(message); });
  if (errs.empty()) return {};
  return Fail(Error("validation failed: " + text::Join(errs, "; ")).With(ValidationError{errs}));
}

}  // namespace

Result<Config> Load(const std::string& path) {
  const std::string content = TRY(os::ReadFile(path), "read config");
  return TRY(json::Read<Config>(content), "parse config file");
}

Result<Config> Store::Update(const Change& change) {
  auto current = cfg_.Lock();
  Config next = *current;
  TRY(change(next));
  TRY(checkChange(*current, next));
  if (auto saved = save(next, path_); !saved) {
    return Fail(saved.error().Mark(kErrSave), "save config");
  }
  *current = next;
  return next;
}

Result<void> Store::Reset() {
  auto current = cfg_.Lock();
  if (auto removed = os::Remove(path_); !removed && !os::IsNotExist(removed)) return removed;
  (void)os::SyncDir(os::Dir(path_));  // The directory need not exist.
  Config fresh = Default();
  fresh.firmware_type = current->firmware_type;
  *current = std::move(fresh);
  return {};
}

}  // namespace tovak::vozida::config
