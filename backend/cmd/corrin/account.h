#pragma once

#include <optional>
#include <string>

#include "backend/cmd/corrin/fs.h"
#include "base/os/env.h"
#include "base/os/process.h"

namespace tovak::corrin {

// The user that korvend runs as. When there is none, or we are not root and so can give nothing
// away, every operation does nothing.
class Account {
 public:
  Account() = default;
  // From CORRIN_KORVEND_USER. Problems are logged.
  static Account ResolveTovakUser();

  std::optional<gid_t> gid() const;

  // Makes the command run as this user, with CAP_NET_RAW as its only capability.
  void DropPrivileges(os::Command& command) const;

  // Both give a file to this user and only log a failure. A link is changed, not its target.
  void ChownToTovak(const std::string& path) const;
  fs::Ownership ownership() const;

 private:
  explicit Account(os::User user) : user_(std::move(user)) {}

  std::optional<os::User> user_;
};

}  // namespace tovak::corrin
