// What the tasks of the OS setup report.

#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tolvi/src/handlers/messages.h"
#include "tolvi/src/os_setup/state.h"

namespace tovak::tolvi::os_setup {

struct InterfacesLoaded {
  NetworkInterfacesResponse reply;
};
struct InterfacesFailed {
  std::string error;
};
struct LinkChecked {
  std::string interface;
  bool ok = false;
  std::optional<std::string> error;
};
struct InterfaceSaved {
  std::string interface;
  std::optional<std::string> error;
};

// `run` is the Ipv4State::run under which the test began.
struct DhcpAcquired {
  uint64_t run = 0;
  DhcpAcquireResponse lease;
};
// Ends a test of either kind, with a checklist or an error.
struct ConnectivityChecked {
  uint64_t run = 0;
  std::optional<ConnectivityChecklist> checklist;
  std::optional<std::string> error;
};

struct OsSetupApplied {};
struct OsSetupApplyFailed {
  std::string error;
};

using Message = std::variant<InterfacesLoaded, InterfacesFailed, LinkChecked, InterfaceSaved,
                             DhcpAcquired, ConnectivityChecked, OsSetupApplied, OsSetupApplyFailed>;

inline AppMessage to_message(Message message) {
  return ModeMessage(Stage::kOsSetup, std::move(message));
}

}  // namespace tovak::tolvi::os_setup
