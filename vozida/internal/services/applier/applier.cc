/*
 * Carries a configuration out on the machine: it writes the generated files, restarts the services
 * that read them, then loads the firewall and settles the SNMP agent. Public operations take
 * mutex_ and call private helpers that expect it held; the mutex is not recursive, so a helper
 * must not call a public operation. The steps of Apply collect their failures in one Errors list
 * and carry on, while the narrower operations here stop at the first failure.
 */
#include "vozida/internal/services/applier/applier.h"

#include "base/os/file.h"
#include "vozida/internal/log/log.h"
#include "vozida/internal/services/applier/files.h"

namespace tovak::vozida::applier {
namespace {

constexpr Duration kApplyTimeout = 60s;
constexpr char kRulesetPath[] = "/tmp/tovak_fw.nft";
// nft loads a file as one transaction, so the old table stays unless the new one is sound. The
// table is declared first because deleting a missing one would fail.
constexpr char kDropOldTable[] = "table inet tovak_fw\ndelete table inet tovak_fw\n";

}  // namespace

bool Applier::Errors::Check(const Result<void>& result, std::string_view step) {
  if (!result) list.push_back(result.error().Wrap(step));
  return result.has_value();
}

Result<void> Applier::Apply(const Context& parent, const config::Config& cfg) {
  std::lock_guard lock(mutex_);
  const Context ctx = parent.WithTimeout(kApplyTimeout);
  Errors errors;

  // Decided once, so that the generated files and the loadkmap restart below agree on whether
  // there is a keymap.
  const bool keymap_present = keymapPresent(cfg.keyboard.layout);
  // Comes before the restarts, since a service restarted earlier would read the old files.
  writeFiles(cfg, keymap_present, errors);
  // With no usable zone, /etc/localtime stays as it was.
  if (const auto zone = ZoneinfoPath(cfg.timezone)) {
    errors.Check(exec_.Symlink(*zone, "/etc/localtime"), "symlink timezone");
  }
  if (!cfg.hostname.empty()) errors.Check(exec_.SetHostname(ctx, cfg.hostname), "set hostname");
  restartIfPresent(ctx, "networking", errors);
  applyTime(ctx, cfg, errors);
  if (keymap_present && installed(ctx, "loadkmap")) enableAndRestart(ctx, "loadkmap", errors);
  if (!cfg.admin_password_hash.empty()) applyAdminLogin(ctx, cfg.admin_password_hash, errors);

  // A service that hung above must leave neither the ports open nor the SNMP agent running after
  // its allow-list has gone.
  const Context fresh = parent.WithTimeout(kApplyTimeout);
  // The outcome decides whether snmpd may run, so the firewall has to come before applySNMP.
  const bool firewall_ok = errors.Check(applyFirewall(fresh, cfg), "apply firewall");
  applySNMP(fresh, cfg.snmp, firewall_ok, errors);

  if (!errors.list.empty()) {
    // Passes on the first failure with the total. If two file writes and a restart fail, the
    // caller sees a count of 3 and the first write's error; the other two are not in the result.
    return Fail(errors.list.front(), "apply had {} errors; first", errors.list.size());
  }
  Log("[applier] apply complete");
  return {};
}

// Loads or removes the table without restarting any service.
Result<void> Applier::ApplyFirewall(const Context& ctx, const config::Config& cfg) {
  std::lock_guard lock(mutex_);
  return applyFirewall(ctx.WithTimeout(kApplyTimeout), cfg);
}

// Pipes the unpacked keymap into loadkmap. Unlike Apply it sets no time limit of its own, so the
// caller's context is the only bound.
Result<void> Applier::LoadKeymap(const Context& ctx, const std::string& layout) {
  std::lock_guard lock(mutex_);
  const std::string path = KeymapPath(layout);
  if (!exec_.FileExists(path)) {
    Log("[applier] keymap data {} not present; skipping immediate load", path);
    return {};
  }
  TRY(executor::Outcome(exec_.RunPipeline(ctx, {"zcat", path}, {"loadkmap"}),
                        "load keymap " + layout));
  return {};
}

// Once the time is up every service looks absent, which must not pass for success.
bool Applier::installed(const Context& ctx, const std::string& service) {
  // A true answer after the deadline makes the caller attempt its step, where the failure can be
  // recorded, instead of logging the service as not installed.
  return exec_.ServiceExists(ctx, service) || ctx.Done();
}

// An empty layout counts as no keymap here, although KeymapPath would turn it into "us". Apply
// then leaves loadkmap alone, whereas LoadKeymap with an empty layout loads "us".
bool Applier::keymapPresent(const std::string& layout) {
  if (layout.empty()) return false;
  if (exec_.FileExists(KeymapPath(layout))) return true;
  Log("[applier] keymap data {} not present; skipping loadkmap config and restart",
      KeymapPath(layout));
  return false;
}

void Applier::writeFiles(const config::Config& cfg, bool keymap_present, Errors& errors) {
  for (const OSFile& file : GenerateFiles(cfg, keymap_present)) {
    Log("[applier] writing {}", file.path);
    errors.Check(exec_.WriteFile(file.path, file.content, file.mode), "write " + file.path);
  }
}

void Applier::restartIfPresent(const Context& ctx, const std::string& service, Errors& errors) {
  if (installed(ctx, service)) {
    errors.Check(exec_.RestartService(ctx, service), "restart " + service);
  } else {
    Log("[applier] service {} not installed; skipping restart", text::Quote(service));
  }
}

// The restart is tried even if enabling failed, and each failure is noted separately.
void Applier::enableAndRestart(const Context& ctx, const std::string& service, Errors& errors) {
  errors.Check(exec_.EnableService(ctx, service), "enable " + service);
  errors.Check(exec_.RestartService(ctx, service), "restart " + service);
}

void Applier::applyTime(const Context& ctx, const config::Config& cfg, Errors& errors) {
  // The lease is asked about only when NTP is on. A restart during a lease would bring back the
  // chronyd that the clock service had stopped.
  if (cfg.ntp.enabled && chrony_leased_()) {
    Log("[applier] launcher holds the clock lease; not restarting chronyd");
  } else if (cfg.ntp.enabled) {
    restartIfPresent(ctx, "chronyd", errors);
  }
  // It reads the time zone only when it starts.
  if (!cfg.timezone.empty()) restartIfPresent(ctx, "syslog", errors);
}

// Apply calls this only for a non-empty hash, so a record without a password leaves both the
// account and sshd untouched.
void Applier::applyAdminLogin(const Context& ctx, const std::string& hash, Errors& errors) {
  errors.Check(exec_.SetPassword(ctx, "tovak-admin", hash), "set admin password");
  if (installed(ctx, "sshd")) {
    enableAndRestart(ctx, "sshd", errors);
  } else {
    Log("[applier] sshd service not installed; skipping enable/restart");
  }
}

Result<void> Applier::applyFirewall(const Context& ctx, const config::Config& cfg) {
  const std::string ruleset = GenerateNftRuleset(cfg);
  if (ruleset.empty()) {
    exec_.RunCommand(ctx, {"nft", "delete", "table", "inet", "tovak_fw"});  // It need not exist.
    Log("[applier] firewall: web UI unrestricted, SNMP off (table removed)");
    return {};
  }
  Log("[applier] firewall: restrict_web_ui={} snmp={}", cfg.firewall.restrict_web_ui,
      cfg.snmp.enabled);
  TRY(exec_.WriteFile(kRulesetPath, kDropOldTable + ruleset, 0600), "write nft ruleset");
  const os::Output ran = exec_.RunCommand(ctx, {"nft", "-f", kRulesetPath});
  // Adds what nft printed to the error, since the exit status alone would not tell which rule was
  // refused.
  TRY(ran.result, "nft load ruleset: {}", ran.err);
  return {};
}

Result<std::string> Applier::readPrivate(const std::string& path) {
  auto content = exec_.ReadPrivateFile(path);
  // Only a missing file counts as empty. Callers write the file back from what they read here, so
  // taking any other read failure for empty would wipe the keys or agent state already in it.
  if (os::IsNotExist(content)) return "";
  return TRY(content, "read {}", path);
}

}  // namespace tovak::vozida::applier
