// From the answers to vozida's configuration.

#pragma once

#include "tolvi/src/api/structs/os_config.h"
#include "tolvi/src/os_setup/state.h"

namespace tovak::tolvi::os_setup {

struct NetworkSettings {
  OsNetworkConfig network;
  OsDnsConfig dns;
  OsProxyConfig proxy;
};

// The errors of these two are in the operator's words.
Result<NetworkSettings> build_static_settings(const Ipv4State& form, std::string interface);
// Everything but the password's hash and the firewall, which take time to find out.
Result<OsConfig> build_os_config(const OsSetupState& state);

// Writes and applies the configuration, and marks the OS setup as complete.
void start_apply(HandlerContext& ctx, OsSetupState& state);

}  // namespace tovak::tolvi::os_setup
