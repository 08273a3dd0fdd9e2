#include "base/text/text.h"
#include "vozida/internal/services/applier/applier.h"

namespace tovak::vozida::applier {
namespace {

constexpr char kAccount[] = "tovak-admin";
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

}  // namespace

Result<void> Applier::SetLauncherSSHKey(const Context& ctx, std::string_view key) {
  key = text::TrimSpace(key);
  if (key.empty()) return Fail("empty public key");
  if (key.find_first_of("\r\n") != key.npos) return Fail("public key must be a single line");

  std::lock_guard lock(mutex_);
  TRY(ctx.Check());
  TRY(exec_.MakePrivateDir(kSSHDir, kAccount), "create {}", kSSHDir);
  std::string others = removeManagedSSHKeyBlocks(TRY(readPrivate(kAuthorizedKeys)));
  if (!others.empty() && !others.ends_with('\n')) others += '\n';
  return writeAuthorizedKeys(
      fmt::format("{}{}{}{}\n{}", others, kBlockBegin, kKeyOptions, key, kBlockEnd));
}

Result<void> Applier::RemoveLauncherSSHKey(const Context& ctx) {
  std::lock_guard lock(mutex_);
  TRY(ctx.Check());
  const std::string content = TRY(readPrivate(kAuthorizedKeys));
  const std::string others = removeManagedSSHKeyBlocks(content);
  if (others == content) return {};
  return writeAuthorizedKeys(others);
}

Result<void> Applier::writeAuthorizedKeys(std::string_view content) {
  TRY(exec_.WritePrivateFile(kAuthorizedKeys, content, kAccount), "write {}", kAuthorizedKeys);
  return {};
}

}  // namespace tovak::vozida::applier
