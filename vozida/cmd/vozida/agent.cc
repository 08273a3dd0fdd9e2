/*
 * Runs the agent from start to exit. RunAgent loads the record, corrects it to the present
 * hardware and applies it, and only then builds the store and the server from the result. Most
 * failures on the way are logged and passed over, so that the API still comes up; the exit status
 * depends on the server alone. One cancellable lifetime spans it all and ends the background
 * tasks.
 */
#include "vozida/cmd/vozida/agent.h"

#include "base/net/interface.h"
#include "base/os/signals.h"
#include "vozida/internal/executor/alpine.h"
#include "vozida/internal/executor/stub.h"
#include "vozida/internal/log/log.h"
#include "vozida/internal/services/network/network.h"

namespace tovak::vozida {
namespace {

using config::Config;
using executor::Executor;

constexpr Duration kCarrierTimeout = 30s;
// A tool that hangs must not keep the firewall and the API from coming up.
constexpr Duration kStepTimeout = 60s;

std::unique_ptr<Executor> chooseExecutor(const Context& ctx, const server::Options& options) {
  if (options.stub_mode) {
    Log("[main] using stub executor (root: {})", options.stub_root);
    return std::make_unique<executor::StubExecutor>(options.stub_root);
  }
  Log("[main] using Alpine executor");
  auto alpine = std::make_unique<executor::AlpineExecutor>();
  // A failed cleanup is only logged, and the executor is used all the same.
  if (auto cleaned = alpine->CleanupPartitionMetadataMounts(ctx); !cleaned) {
    Log("[main] partition metadata mount cleanup failed: {}", cleaned.error());
  }
  return alpine;
}

Config loadConfig(const std::string& path, Executor& exec) {
  const auto loaded = config::Load(path);
  if (!loaded) Log("[main] no existing config, starting with defaults: {}", loaded.error());
  // Whatever made the load fail, the agent goes on with the defaults.
  Config cfg = loaded.value_or(config::Default());
  // Broken rules only cause a warning. The record is kept as it was stored.
  if (const auto errs = cfg.Validate(); !errs.empty()) {
    Log("[main] WARNING: stored config has validation errors: [{}]", text::Join(errs, " "));
  }
  // Detected at each start, so a stored value never outlives a move to other firmware.
  cfg.firmware_type = exec.IsUEFI() ? "uefi" : "bios";
  Log("[main] detected firmware type: {}", cfg.firmware_type);
  return cfg;
}

Result<std::string> resolveInterfaceByMAC(const std::string& mac) {
  for (const net::Interface& interface : TRY(net::Interfaces())) {
    // Ignores case, so "AA:BB:CC:00:11:22" matches "aa:bb:cc:00:11:22". The first match wins.
    if (text::EqualFold(interface.mac, mac)) return interface.name;
  }
  return Fail("no interface found with MAC {}", mac);
}

// The kernel may number the cards differently from one boot to the next.
void followRenamedInterface(config::NetworkConfig& network) {
  // Without a stored MAC there is nothing to search for, and the configured name stands.
  if (network.mac_address.empty()) return;
  const auto name = resolveInterfaceByMAC(network.mac_address);
  if (!name) {
    Log("[main] MAC-based interface resolution failed ({}); using configured name {}", name.error(),
        text::Quote(network.interface));
  } else if (*name != network.interface) {
    Log("[main] interface renamed {} -> {} (MAC {}); updating config", network.interface, *name,
        network.mac_address);
    // Changes only the record in memory. RunAgent builds the store from that record later, so the
    // store starts with the new name.
    network.interface = *name;
  }
}

void waitForCarrier(const Context& ctx, Executor& exec, const std::string& name, Duration timeout) {
  // Linux does not report a carrier for an interface that is down, so the link has to be raised
  // before polling. A failure here does not stop the wait.
  if (auto raised = network::RaiseLink(ctx, exec, name).result; !raised) {
    Log("[main] waitForCarrier: ip link set {} up: {}", name, raised.error());
  }
  const Context patience = ctx.WithTimeout(timeout);
  // The carrier is read before the first sleep, so a link that is already up costs no delay. A
  // failed read counts as no carrier and is tried again a second later, until the timeout or the
  // end of the parent context.
  do {
    if (network::ReadCarrier(name).value_or("") == "1")
      return Log("[main] waitForCarrier: carrier confirmed on {}", name);
  } while (patience.Sleep(1s));
  Log("[main] waitForCarrier: timed out waiting for carrier on {}; proceeding anyway", name);
}

// Until setup is complete, only the firewall. Returns whether the whole record is now in force.
bool applyAtBoot(const Context& ctx, Config& cfg, Executor& exec, applier::Applier& applier,
                 bool stub) {
  if (!cfg.os_setup_complete) {
    if (auto applied = applier.ApplyFirewall(ctx, cfg); !applied) {
      Log("[main] boot-time firewall apply failed: {}", applied.error());
    }
    // False even if the firewall went in, because the other sections were not applied. RunAgent
    // then keeps the pending passphrases.
    return false;
  }
  Log("[main] boot-time apply: syncing config to /etc/ files");
  // Comes first because the carrier wait and the apply both use the interface's name.
  followRenamedInterface(cfg.network);
  if (!stub && !cfg.network.interface.empty()) {
    Log("[main] waiting for carrier on {} before networking restart", cfg.network.interface);
    waitForCarrier(ctx, exec, cfg.network.interface, kCarrierTimeout);
  }
  const auto applied = applier.Apply(ctx, cfg);
  if (!applied) Log("[main] boot-time apply failed: {}", applied.error());
  return applied.has_value();
}

// Having come this far counts as a good boot of the running slot.
void resetBootWatchdog(const Context& ctx, Executor& exec) {
  if (auto reset = exec.SetGRUBBootCounter(ctx, partition::kBootAttempts); !reset) {
    return Log("[main] WARNING: failed to reset boot counter: {}", reset.error());
  }
  Log("[main] boot watchdog reset (counter={})", partition::kBootAttempts);
}

void clearPassphrases(config::Store& store, const config::SNMPConfig& applied) {
  // Works on the record in the store, and CommitSNMPCredentials erases nothing if the credentials
  // there differ from those applied.
  const auto stored = store.Update([&](Config& cfg) -> Result<void> {
    config::CommitSNMPCredentials(cfg, applied);
    return {};
  });
  if (!stored) Log("[main] could not clear SNMP passphrases from config: {}", stored.error());
}

int serve(const CancelContext& lifetime, server::Server& server, bool autogrow) {
  // Set up before the tasks and the server start, so that a signal arriving early is already
  // caught.
  os::SignalPipe signals{SIGINT, SIGTERM};
  TaskGroup tasks;
  tasks.Go(lifetime, [&](const Context& ctx) {
    const auto signal = signals.Wait(ctx);
    // No signal means that the wait ended because the lifetime did, so there is nothing to cancel.
    if (!signal) return;
    Log("[main] received signal: {}", os::SignalName(*signal));
    lifetime.Cancel();
  });
  if (autogrow) tasks.Go(lifetime, [&](const Context& ctx) { server.StartAutogrow(ctx); });

  const auto served = server.Start();
  if (!served) Log("[main] server error: {}", served.error());
  Log("[main] shutting down");
  // Needed when the server stops by itself: the signal task would otherwise go on waiting, and
  // tasks.Wait() with it.
  lifetime.Cancel();
  tasks.Wait();
  Log("[main] shutdown complete");
  return served ? 0 : 1;
}

}  // namespace

int RunAgent(const server::Options& options, const std::string& config_path) {
  const CancelContext lifetime;
  const std::unique_ptr<Executor> exec = chooseExecutor(lifetime, options);
  Config cfg = loadConfig(config_path, *exec);
  const auto slots = exec->DiscoverPartitions(lifetime.WithTimeout(kStepTimeout));
  // Not fatal. Without slots the agent still serves, but the boot counter further down is left
  // alone.
  if (!slots) Log("[main] partition discovery: {} (A/B operations unavailable)", slots.error());

  clock::Service clock_service(*exec, clock::LeasePathFor(config_path), SystemClock());
  // Runs before the boot-time apply, so the applier asks about the lease only after it has been
  // reconciled.
  clock_service.ReconcileBoot(lifetime.WithTimeout(kStepTimeout), cfg.ntp.enabled);
  // The callback holds a reference to clock_service, which must therefore be declared before the
  // applier and outlive it.
  applier::Applier applier(*exec, [&] { return clock_service.LeaseActive(); });
  const bool applied = applyAtBoot(lifetime, cfg, *exec, applier, options.stub_mode);
  // Depends on the slots and not on `applied`, so a failed apply does not hold the reset back.
  if (slots) resetBootWatchdog(lifetime, *exec);

  // Built after the apply, so that it takes in the detected firmware type and a renamed interface.
  config::Store store(config_path, cfg);
  // Only a full apply has passed the passphrases on. After a failed one they stay pending.
  if (applied && cfg.snmp.HasPendingCredentials()) clearPassphrases(store, cfg.snmp);
  server::Server server(lifetime, options, store, *exec, clock_service, applier);
  return serve(lifetime, server, /*autogrow=*/!options.stub_mode);
}

}  // namespace tovak::vozida
