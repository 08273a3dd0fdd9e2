#pragma once

#include <functional>
#include <mutex>

#include "vozida/internal/config/config.h"
#include "vozida/internal/executor/executor.h"

namespace tovak::vozida::applier {

// Turns the configuration record into the state of the operating system. Its operations share files
// and services, so they run one at a time.
class Applier {
 public:
  // While `chrony_leased` answers true, korvend keeps the clock and chronyd is left alone.
  Applier(executor::Executor& exec, std::function<bool()> chrony_leased)
      : exec_(exec), chrony_leased_(std::move(chrony_leased)) {}

  // Rewrites every generated file and restarts what reads it. A failed step does not stop the
  // others. The services have a minute, and the firewall with the SNMP agent another. Pass a
  // context that outlives the request that asked.
  Result<void> Apply(const Context& ctx, const config::Config& cfg);
  Result<void> ApplyFirewall(const Context& ctx, const config::Config& cfg);

  // Switches the console's keymap at once. Missing keymap data is no error.
  Result<void> LoadKeymap(const Context& ctx, const std::string& layout);
  // Stops the SNMP agent and wipes its users.
  Result<void> ResetSNMP(const Context& ctx);

  // Keep one key of ours among the administrator's authorized keys, and leave the others be.
  Result<void> SetLauncherSSHKey(const Context& ctx, std::string_view key);
  Result<void> RemoveLauncherSSHKey(const Context& ctx);

 private:
  // The failures of a run of steps that goes on regardless.
  struct Errors {
    // Notes a failure as "<step>: <cause>". Returns whether the step succeeded.
    bool Check(const Result<void>& result, std::string_view step);
    std::vector<Error> list;
  };

  bool installed(const Context& ctx, const std::string& service);
  bool keymapPresent(const std::string& layout);
  void writeFiles(const config::Config& cfg, bool keymap_present, Errors& errors);
  void restartIfPresent(const Context& ctx, const std::string& service, Errors& errors);
  void enableAndRestart(const Context& ctx, const std::string& service, Errors& errors);
  void applyTime(const Context& ctx, const config::Config& cfg, Errors& errors);
  void applyAdminLogin(const Context& ctx, const std::string& hash, Errors& errors);
  Result<void> applyFirewall(const Context& ctx, const config::Config& cfg);

  void applySNMP(const Context& ctx, const config::SNMPConfig& snmp, bool firewall_ok,
                 Errors& errors);
  void startSNMP(const Context& ctx, const config::SNMPConfig& snmp, Errors& errors);
  void stopSNMP(const Context& ctx, Errors& errors);
  Result<void> provisionSNMPUser(const config::SNMPConfig& snmp);

  // A missing file reads as empty.
  Result<std::string> readPrivate(const std::string& path);
  Result<void> writeAuthorizedKeys(std::string_view content);

  executor::Executor& exec_;
  const std::function<bool()> chrony_leased_;
  std::mutex mutex_;
};

}  // namespace tovak::vozida::applier
