#include "base/text/text.h"
#include "vozida/internal/services/applier/applier.h"

namespace tovak::vozida::applier {
namespace {

constexpr char kSSHDir[] = "/home/tovak-admin/.ssh";
constexpr char kAuthorizedKeys[] = "/home/tovak-admin/.ssh/authorized_keys";

constexpr std::string_view kBlockBegin = "# BEGIN TOVAK MANAGED OVIX SSH KEY\n";
constexpr std::string_view kBlockEnd = "# END TOVAK MANAGED OVIX SSH KEY\n";
constexpr std::string_view kKeyOptions =
    "no-port-forwarding,no-agent-forwarding,no-X11-forwarding ";
// Headed the key in earlier releases, which wrote no closing line.
constexpr std::string_view kOldHeading =
    "# Managed by Tovak vozida — OVIX launcher SSH key. Do not edit.\n";

// With its line feed, if it has one.
std::string_view firstLine(std::string_view text) {
  const size_t end = text.find('\n');
  return end == text.npos ? text : text.substr(0, end + 1);
}

// The length of the managed block that `text` begins with, or 0.
size_t blockLength(std::string_view text) {
  const std::string_view heading = firstLine(text);
  const std::string_view key = firstLine(text.substr(heading.size()));
  const size_t length = heading.size() + key.size();
  if (!key.starts_with(kKeyOptions)) return 0;
  if (heading == kOldHeading) return length;
  if (heading == kBlockBegin && text.substr(length).starts_with(kBlockEnd))
    return length + kBlockEnd.size();
  return 0;
}

std::string removeManagedSSHKeyBlocks(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    size_t length = blockLength(text);
    if (length == 0) {
      length = firstLine(text).size();
      kept += text.substr(0, length);
    }
    text.remove_prefix(length);
  }
  return kept;
}

Result<void> explain(const os::Output& ran, std::string_view verb, std::string_view path) {
  if (ran.result) return {};
  return Fail("{} {}: {} ({})", verb, path, ran.result.error(), ran.err);
}

}  // namespace

Result<void> Applier::SetLauncherSSHKey(const Context& ctx, std::string_view key) {
  key = text::TrimSpace(key);
  if (key.empty()) return Fail("empty public key");
  if (key.find_first_of("\r\n") != key.npos) return Fail("public key must be a single line");

  std::lock_guard lock(mutex_);
  TRY(refuseLink(kSSHDir));
  const executor::Argv install = {"install",     "-d", "-o",  "tovak-admin", "-g",
                                  "tovak-admin", "-m", "700", kSSHDir};
  TRY(explain(exec_.RunCommand(ctx, install), "create", kSSHDir));
  std::string others = removeManagedSSHKeyBlocks(TRY(readForeign(kAuthorizedKeys)));
  if (!others.empty() && !others.ends_with('\n')) others += '\n';
  return writeAuthorizedKeys(
      ctx, fmt::format("{}{}{}{}\n{}", others, kBlockBegin, kKeyOptions, key, kBlockEnd));
}

Result<void> Applier::RemoveLauncherSSHKey(const Context& ctx) {
  std::lock_guard lock(mutex_);
  TRY(refuseLink(kSSHDir));
  const std::string content = TRY(readForeign(kAuthorizedKeys));
  const std::string others = removeManagedSSHKeyBlocks(content);
  if (others == content) return {};
  return writeAuthorizedKeys(ctx, others);
}

Result<void> Applier::writeAuthorizedKeys(const Context& ctx, std::string_view content) {
  TRY(ctx.Check());  // Without the chown, the new file would lock the administrator's keys out.
  TRY(exec_.WriteFile(kAuthorizedKeys, content, 0600), "write {}", kAuthorizedKeys);
  TRY(explain(exec_.RunCommand(ctx, {"chown", "tovak-admin:tovak-admin", kAuthorizedKeys}), "chown",
              kAuthorizedKeys));
  return explain(exec_.RunCommand(ctx, {"chmod", "600", kAuthorizedKeys}), "chmod",
                 kAuthorizedKeys);
}

}  // namespace tovak::vozida::applier
