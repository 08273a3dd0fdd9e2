/*
 * Settles once which user korvend runs as, then applies that choice to commands and files.
 * ResolveTovakUser gives an Account with a user only if the name resolves, both ids are usable and
 * the effective uid is 0; otherwise the Account is empty, and the other methods test for that
 * before acting. A failed change of owner is logged and not passed on.
 */
#include "backend/cmd/corrin/account.h"

#include <linux/capability.h>
#include <unistd.h>

#include "backend/cmd/corrin/log.h"
#include "base/text/text.h"

namespace tovak::corrin {
namespace {

constexpr char kUserVariable[] = "CORRIN_KORVEND_USER";

// The kernel reads the highest id as "no change".
bool usable(std::string_view kind, id_t id, const std::string& user) {
  if (id != static_cast<id_t>(-1)) return true;
  Log("Warning: unusable {} \"{}\" for {}: {}", kind, id, user, text::kErrRange.message);
  return false;
}

void logFailure(const std::string& path, const Result<void>& changed) {
  if (!changed) Log("Failed to chown {} to tovak: {}", path, changed.error());
}

}  // namespace

Account Account::ResolveTovakUser() {
  // Unset means "tovak"; set but empty turns the drop off.
  const std::string name = os::LookupEnv(kUserVariable).value_or("tovak");
  if (name.empty()) {
    Log("Privilege drop disabled via {}", kUserVariable);
    return {};
  }
  auto user = os::LookupUser(name);
  if (!user) {
    Log("Warning: cannot resolve user {} ({}); korvend keeps this process's identity",
        text::Quote(name), user.error());
    return {};
  }
  if (!usable("uid", user->uid, name) || !usable("gid", user->gid, name)) return {};
  if (geteuid() != 0) {
    Log("Warning: running as uid {}, not root; korvend will not drop privileges and file "
        "ownership is left as-is",
        geteuid());
    return {};
  }
  return Account(*std::move(user));
}

std::optional<gid_t> Account::gid() const {
  return user_ ? std::optional(user_->gid) : std::nullopt;
}

void Account::DropPrivileges(os::Command& command) const {
  // If we already run under that uid, the command is left just as the caller built it.
  if (!user_ || user_->uid == getuid()) return;
  command.credential = {user_->uid, user_->gid, {CAP_NET_RAW}};
  command.env = {"HOME=" + user_->home, "USER=" + user_->name, "LOGNAME=" + user_->name};
}

void Account::ChownToTovak(const std::string& path) const {
  if (user_) logFailure(path, os::Lchown(path, {user_->uid, user_->gid}));
}

fs::Ownership Account::ownership() const {
  // The function captures this, so the Account must outlive it and stay in place.
  return [this](os::File& file) -> Result<void> {
    if (user_) logFailure(file.path(), file.Chown({user_->uid, user_->gid}));
    return {};
  };
}

}  // namespace tovak::corrin
