// What each step does with input and with its messages. A handler returns false for an event that
// it leaves to the wizard, which goes back on Esc and Backspace and forward on Enter.

#pragma once

#include <string_view>

#include "tolvi/src/os_setup/messages.h"

namespace tovak::tolvi::os_setup {

namespace network_iface {

// Fetches the interfaces, unless some are known.
void on_enter(HandlerContext& ctx, NetworkIfaceState& state);
// Checks the selected interface, and saves it if it has a link. After a failed check it saves the
// interface anyway.
void run_link_check(HandlerContext& ctx, NetworkIfaceState& state);

bool handle_key(NetworkIfaceState& state, term::Key key);
bool handle_mouse(HandlerContext& ctx, NetworkIfaceState& state, const term::Mouse& mouse);

void handle_message(NetworkIfaceState& state, InterfacesLoaded message);
void handle_message(NetworkIfaceState& state, InterfacesFailed message);
void handle_message(HandlerContext& ctx, OsSetupState& state, LinkChecked message);
// Returns whether the step is done.
bool handle_message(OsSetupState& state, InterfaceSaved message);

}  // namespace network_iface

namespace ipv4 {

// The two rows that the step shows of vozida's checks. A missing check counts as failed.
ConnectivityChecklist build_checklist(const OsConnectivityChecks& checks);

bool handle_key(HandlerContext& ctx, OsSetupState& state, term::Key key);
bool handle_mouse(HandlerContext& ctx, Ipv4State& state, const term::Mouse& mouse);
void paste(Ipv4State& state, std::string_view text);

void handle_message(Ipv4State& state, DhcpAcquired message);
void handle_message(Ipv4State& state, ConnectivityChecked message);

}  // namespace ipv4

namespace identity {

bool handle_key(IdentityState& state, term::Key key);
bool handle_mouse(IdentityState& state, const term::Mouse& mouse);

}  // namespace identity
}  // namespace tovak::tolvi::os_setup
