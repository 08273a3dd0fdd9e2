#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "backend/cmd/corrin/account.h"
#include "backend/cmd/corrin/output_relay.h"
#include "backend/cmd/corrin/vozida_manager.h"

namespace tovak::corrin {

// The pauses between korvend's runs: 2 s, doubling up to a minute while the runs stay short.
class Backoff {
 public:
  Duration Next(Duration uptime);
  void Reset() { next_ = kFirst; }

 private:
  static constexpr Duration kFirst = 2s;
  static constexpr Duration kLongest = 60s;
  static constexpr Duration kStableUptime = 300s;

  Duration next_ = kFirst;
};

// Runs vozida and korvend for as long as the appliance is up.
class Supervisor {
 public:
  // `arguments` are handed to every korvend. Its output goes to `log`, vozida's to `console`.
  Supervisor(std::vector<std::string> arguments, Account account, os::RotatingFile& log,
             os::RotatingFile& console, Clock& clock);

  // Returns the status to exit with, having stopped vozida.
  int Run();

 private:
  int supervise();
  Result<os::ExitStatus> runChild(const std::string& path);
  void updateApplianceCore();

  const std::vector<std::string> arguments_;
  const Account account_;
  Clock& clock_;
  std::atomic<bool> shutting_down_ = false;
  OutputRelay output_;
  VozidaManager vozida_;
};

}  // namespace tovak::corrin
