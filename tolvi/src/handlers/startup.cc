#include "tolvi/src/handlers/startup.h"

#include "base/text/text.h"
#include "tolvi/src/utils/network.h"

namespace tovak::tolvi::handlers {
namespace {

constexpr Duration kFirstRequestDelay = 3s;
constexpr Duration kRetryDelay = 30s;
constexpr Duration kRecheckDelay = 2s;

std::string waiting_line(UnavailableService service) {
  return fmt::format("Waiting for {}...",
                     service == UnavailableService::kKorvend ? "Korvend" : "Vozida");
}

// The service that keeps the dashboard from working. Other failures are its own to show.
std::optional<UnavailableService> probe_dashboard(const Task& task, bool is_appliance) {
  auto [components, os_config] =
      task.join([&] { return task.api.get(task, "/api/components/status"); },
                [&] { return is_appliance ? task.api.get_os_config(task) : OsConfig{}; });
  auto missing = [](const auto& result) {
    return result ? std::nullopt : unavailable_service(result.error());
  };
  return missing(components).or_else([&] { return missing(os_config); });
}

AppMessage ask_for_stage(const Task& task) {
  auto status = task.api.get_daemon_status(task);
  if (!status) {
    if (auto service = unavailable_service(status.error())) return ServiceUnavailable{*service};
    return StartupFailed{user_message(status.error())};
  }
  if (status->stage == Stage::kOperation) {
    if (auto service = probe_dashboard(task, status->is_appliance))
      return ServiceUnavailable{*service};
  }
  return *status;
}

WebUiAddress ask_for_web_ui_address(const Task& task) {
  auto [current, config] = task.join([&] { return task.api.get_current_network_address(task); },
                                     [&] { return task.api.get_os_config(task); });
  WebUiAddress found;
  if (current && !text::TrimSpace(current->address).empty()) {
    found.url = task.api.web_ui_url(parse_cidr_for_display(current->address).address);
  }
  if (config) {
    found.local_only = config->firewall.restrict_web_ui;
    if (config->ssh.port != 0) found.ssh_port = config->ssh.port;
    if (!config->timezone.empty()) found.timezone = config->timezone;
  }
  return found;
}

}  // namespace

void init(HandlerContext& ctx) {
  ctx.app.startup_loading = true;
  ctx.app.status_message = ctx.app.awaited_service.transform(waiting_line);
  ctx.spawn([rechecking = ctx.app.awaited_service.has_value()](const Task& task) {
    if (rechecking || task.sleep(kFirstRequestDelay)) task.post(ask_for_stage(task));
  });
}

void report_startup_failure(HandlerContext& ctx, std::string_view error) {
  ctx.app.error_message = fmt::format("Failed to reach Korvend: {} Retrying in 30 seconds.", error);
  ctx.app.status_message = waiting_line(UnavailableService::kKorvend);
  ctx.post_after(kRetryDelay, RetryStartup{});
}

void wait_for_service(HandlerContext& ctx, UnavailableService service) {
  ctx.app.error_message.reset();
  ctx.app.startup_loading = true;
  ctx.app.awaited_service = service;
  ctx.app.status_message = waiting_line(service);
  if (!std::exchange(ctx.app.recheck_scheduled, true))
    ctx.post_after(kRecheckDelay, RetryStartup{});
}

void fetch_web_ui_address(HandlerContext& ctx) {
  ctx.app.web_ui_fetched_at = ctx.clock.Monotonic();
  ctx.spawn([](const Task& task) { task.post(ask_for_web_ui_address(task)); });
}

}  // namespace tovak::tolvi::handlers
