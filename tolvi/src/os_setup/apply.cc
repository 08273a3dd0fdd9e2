/*
 * Builds the OS configuration from the operator's answers and carries it out in a background task.
 * start_apply() first runs build_os_config(), where a missing answer ends the attempt with a
 * message and no request. The task then hashes the password, sends the configuration, applies it
 * and marks the setup as complete, in this order. The first failure stops the rest, so a setup
 * that could not be applied is not marked as complete.
 */
#include "tolvi/src/os_setup/apply.h"

#include "base/crypto/secret.h"
#include "tolvi/src/os_setup/messages.h"
#include "tolvi/src/utils/network.h"

namespace tovak::tolvi::os_setup {
namespace {

// The cost is an exponent: 12 means 4096 rounds, and each further step doubles the work.
constexpr int kBcryptCost = 12;

// The complaint is passed as an argument and not as the format, so braces in it do no harm.
Result<std::string> required(const TextInput& input, std::string_view complaint) {
  std::string value = input.trimmed();
  if (value.empty()) return Fail("{}", complaint);
  return value;
}

// Takes the address from the lease that the test on the IPv4 step acquired. The gateway and the
// DNS servers may be empty here, and the proxy keeps its defaults.
Result<NetworkSettings> build_dhcp_settings(const Ipv4State& form, std::string interface) {
  const auto& lease = form.dhcp_info;
  if (!lease) return Fail("DHCP acquisition is missing.");
  if (lease->ip.empty()) return Fail("DHCP IP address is missing.");
  return NetworkSettings{.network = {std::move(interface), "dhcp", lease->ip, lease->gateway},
                         .dns = {.servers = lease->dns}};
}

Result<> apply(const Task& task, OsConfig config, std::string_view password) {
  config.admin_password_hash =
      TRY(crypto::BcryptHash(password, kBcryptCost), "Password hash failed");
  // The PUT sends the whole configuration, so the present firewall section is read back first.
  // Otherwise the default one would be sent in its place.
  config.firewall = TRY(task.api.get_os_config(task)).firewall;
  TRY(task.api.send<OsConfig>(task, "PUT", "/api/system/api/v1/config", config));
  TRY(task.api.apply_os_config(task));
  return task.api.post(task, "/api/system/api/v1/os-setup/complete");
}

}  // namespace

Result<NetworkSettings> build_static_settings(const Ipv4State& form, std::string interface) {
  // The checks follow one another, so the message names the first field that is missing.
  const std::string address = TRY(required(form.address, "Please enter an IP address."));
  const std::string mask = TRY(required(form.subnet_mask, "Subnet mask is missing."));
  const std::string gateway = TRY(required(form.gateway, "Gateway is missing."));
  const std::string dns = TRY(required(form.dns, "Primary DNS is missing."));
  const auto prefix = subnet_mask_to_prefix(mask);
  if (!prefix) return Fail("Subnet mask is invalid.");

  // The proxy is optional: a blank field disables it, and a filled one serves both HTTP and HTTPS.
  const std::string proxy = form.proxy.trimmed();
  return NetworkSettings{
      .network = {std::move(interface), "static", fmt::format("{}/{}", address, *prefix), gateway},
      .dns = {.servers = {dns}},
      .proxy = {.enabled = !proxy.empty(), .http = proxy, .https = proxy}};
}

Result<OsConfig> build_os_config(const OsSetupState& state) {
  const auto timezone = state.localization.selected_timezone();
  if (!timezone) return Fail("Timezone is missing.");
  const std::string layout = state.keyboard.selected_layout_code().value_or("us");

  const NetworkInterface* interface = state.network_iface.interfaces.current();
  if (!interface) return Fail("Network interface is missing.");
  // Picks one of two functions, which must therefore keep the same signature.
  const auto build_settings = state.ipv4.is_static() ? build_static_settings : build_dhcp_settings;
  const NetworkSettings settings = TRY(build_settings(state.ipv4, interface->name));

  const std::string hostname = TRY(required(state.identity.hostname, "Hostname is missing."));
  // Not trimmed, unlike the hostname: blanks are part of a password.
  if (state.identity.password.text().empty()) return Fail("Admin password is missing.");

  return OsConfig{.keyboard = {.layout = layout, .variant = layout},
                  .hostname = hostname,
                  .network = settings.network,
                  .dns = settings.dns,
                  .timezone = *timezone,
                  .proxy = settings.proxy,
                  .admin_username = "tovak-admin"};
}

void start_apply(HandlerContext& ctx, OsSetupState& state) {
  if (state.locked()) return;
  auto config = build_os_config(state);
  // Assigned on success too, which removes the message of an earlier attempt.
  ctx.app.error_message = failure_message(config);
  if (!config) return;

  state.applying = true;
  ctx.spawn(
      [config = *std::move(config), password = state.identity.password.text()](const Task& task) {
        if (auto error = failure_message(apply(task, config, password))) {
          return task.post(OsSetupApplyFailed{*error});
        }
        task.post(OsSetupApplied{});
        task.post(RetryStartup{});
      });
}

}  // namespace tovak::tolvi::os_setup
