/*
 * Answers questions about the setup's state: which input has the focus, which answers are
 * complete, and whether the step may be left. Several functions index by enum value, so their
 * tables must keep the order of the enums.
 */
#include "tolvi/src/os_setup/state.h"

#include <algorithm>

#include "tolvi/src/utils/identity.h"

namespace tovak::tolvi::os_setup {

// Falls back to "eth0" while no interface is selected.
std::string NetworkIfaceState::selected_name() const {
  const NetworkInterface* selected = interfaces.current();
  return selected ? selected->name : "eth0";
}

void NetworkIfaceState::forget_link_check() {
  link_ok.reset();
  error.reset();
}

bool Ipv4State::can_apply_static() const {
  return std::ranges::none_of(std::array{&address, &subnet_mask, &gateway, &dns},
                              [](const TextInput* field) { return field->trimmed().empty(); });
}

TextInput* Ipv4State::input(Ipv4Focus which) {
  // Indexed by Ipv4Focus; kMode has no input.
  TextInput* const inputs[] = {nullptr, &address, &subnet_mask, &gateway, &dns, &proxy};
  return inputs[std::to_underlying(which)];
}

std::vector<Ipv4Focus> Ipv4State::focus_order() const {
  // Empty for DHCP, which has no inputs to go through.
  if (!is_static()) return {};
  return {kInputs.begin(), kInputs.end()};
}

void Ipv4State::advance_focus() {
  // From kMode (0) this goes to kAddress (1). It stops at kProxy, since 6 is no focus.
  if (is_static() && focus != Ipv4Focus::kProxy) focus = Ipv4Focus(std::to_underlying(focus) + 1);
}

// The new run number makes results still on their way stale. dhcp_info stays.
void Ipv4State::clear_test_state() {
  std::exchange(dhcp_task, {}).Cancel();
  ++run;
  busy = false;
  checklist.reset();
  error.reset();
}

TextInput& IdentityState::input(IdentityFocus which) {
  TextInput* const inputs[] = {&hostname, &password, &confirm_password};
  return *inputs[std::to_underlying(which)];
}

// Takes the untrimmed texts, so spaces in the password count.
bool IdentityState::can_proceed() const {
  return is_valid_hostname(hostname.text()) && !password_error(password.text()) &&
         !confirm_password_error(password.text(), confirm_password.text());
}

bool OsSetupState::can_proceed() const {
  switch (current_step) {
    case OsSetupStep::kLocalization:
    case OsSetupStep::kKeyboard:
      return true;  // A missing choice is caught when the configuration is built.
    case OsSetupStep::kNetwork:
      return network_iface.interfaces.current() != nullptr;
    case OsSetupStep::kNetworkConfig:
      return ipv4.test_passed();
    case OsSetupStep::kIdentity:
      return identity.can_proceed();
    case OsSetupStep::kReview:
      return !locked();
  }
  std::unreachable();
}

}  // namespace tovak::tolvi::os_setup
