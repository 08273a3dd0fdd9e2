/*
 * Starts or stops the SNMP agent and puts its user into the agent's persistent file. Apply reaches
 * applySNMP with the lock held and the firewall's outcome known, and that choice leads to
 * startSNMP or stopSNMP. ResetSNMP stands apart: it takes the lock itself and removes the whole
 * directory.
 */
#include "base/os/path.h"
#include "vozida/internal/log/log.h"
#include "vozida/internal/services/applier/applier.h"
#include "vozida/internal/services/applier/files.h"

namespace tovak::vozida::applier {
namespace {

constexpr char kService[] = "snmpd";
constexpr char kAccount[] = "snmp";

// The agent's persistent file without any user it knew, created or localized.
std::string withoutUsers(std::string_view content) {
  std::string kept;
  for (std::string_view line : text::Split(content, "\n")) {
    const auto fields = text::Fields(line);
    // Skipping blank lines also drops the empty piece after the last line feed, so repeated
    // rewrites do not pile up blank lines.
    if (fields.empty() || fields[0] == "usmUser" || fields[0] == "createUser") continue;
    kept.append(line).push_back('\n');
  }
  return kept;
}

}  // namespace

void Applier::applySNMP(const Context& ctx, const config::SNMPConfig& snmp, bool firewall_ok,
                        Errors& errors) {
  const bool present = installed(ctx, kService);
  if (snmp.enabled && firewall_ok) {
    if (present) return startSNMP(ctx, snmp, errors);
    // A missing service is an error here, not a log line as in restartIfPresent, because the
    // record explicitly asks for SNMP.
    errors.list.emplace_back("snmp enabled but the snmpd service is not installed");
    return;
  }
  // Port 161 is never open without its allow-list.
  if (snmp.enabled) Log("[applier] firewall did not load; keeping snmpd stopped");
  if (present) stopSNMP(ctx, errors);
}

void Applier::startSNMP(const Context& ctx, const config::SNMPConfig& snmp, Errors& errors) {
  const std::string dir = kSNMPPersistentDir;
  // Each step here needs the one before it, so the first failure ends the start.
  if (!errors.Check(exec_.MakePrivateDir(dir, kAccount), "create " + dir)) return;
  // Without new credentials the file keeps its users and the agent is merely restarted.
  if (snmp.HasPendingCredentials()) {
    // A running agent would overwrite the file as it stops.
    if (!errors.Check(exec_.StopService(ctx, kService), "stop snmpd")) return;
    if (!errors.Check(provisionSNMPUser(snmp), "provision snmp user")) return;
  }
  enableAndRestart(ctx, kService, errors);
}

void Applier::stopSNMP(const Context& ctx, Errors& errors) {
  errors.Check(exec_.StopService(ctx, kService), "stop snmpd");
  // Only logged, while a failed stop is an error: an agent still running would keep answering.
  if (auto disabled = exec_.DisableService(ctx, kService); !disabled) {
    Log("[applier] disable snmpd (may not be in a runlevel): {}", disabled.error());
  }
}

Result<void> Applier::provisionSNMPUser(const config::SNMPConfig& snmp) {
  const std::string path = os::Join(kSNMPPersistentDir, "snmpd.conf");
  // The new user replaces all earlier ones. If the old file cannot be read, nothing is written.
  // The agent takes up the createUser line when it next starts.
  const std::string content =
      withoutUsers(TRY(readPrivate(path))) +
      fmt::format("createUser {} SHA-256 \"{}\" AES \"{}\"\n", snmp.username, snmp.auth_passphrase,
                  snmp.priv_passphrase);
  TRY(exec_.WritePrivateFile(path, content, kAccount), "write {}", path);
  return {};
}

Result<void> Applier::ResetSNMP(const Context& ctx) {
  std::lock_guard lock(mutex_);
  Errors errors;
  // Stops the agent first, since it writes its file on the way out. A failed stop does not prevent
  // the removal, and the result lists both failures.
  if (exec_.ServiceExists(ctx, kService)) stopSNMP(ctx, errors);
  auto removed = exec_.Do(ctx, {"rm", "-rf", kSNMPPersistentDir},
                          fmt::format("remove {}", kSNMPPersistentDir));
  if (!removed) errors.list.push_back(removed.error());
  if (errors.list.empty()) return {};
  return Fail("{}", fmt::join(errors.list, "\n"));
}

}  // namespace tovak::vozida::applier
