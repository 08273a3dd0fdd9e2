/*
 * Keeps the overview tab up to date by polling. maybe_fetch starts a round when one is due, and
 * its task makes the requests side by side and posts all the replies as one OverviewDataLoaded.
 * apply_overview_data then turns that into the rows and figures of the tab. Each reply can fail on
 * its own, in which case the part of the state that rests on it mostly keeps what the last good
 * round left there. in_flight ties the two ends together: it is set before the task starts and
 * cleared when the message is taken in, so rounds do not overlap.
 */
#include "tolvi/src/operating/overview/handlers.h"

#include <map>
#include <ranges>

#include "base/text/text.h"
#include "tolvi/src/operating/requests.h"
#include "tolvi/src/operating/texts.h"

namespace tovak::tolvi::operating::overview {
namespace {

constexpr Duration kInterval = 5s;
// Checked only when a round is due anyway, so the real distance is the first round at or after 30
// s.
constexpr Duration kVozidaInterval = 30s;

std::string overview_endpoint_err(std::string_view label, const Error& error) {
  using enum ApiError::Kind;
  const auto* api = error.Detail<ApiError>();
  // An error without ApiError detail is treated as a network error. The null pointer is not read
  // then, because that case uses the label alone.
  switch (api ? api->kind : kNetwork) {
    case kNetwork:
    case kDecode:
      return fmt::format(
          "{}: no response (timeout or connection reset). Other Overview requests may still "
          "succeed.",
          label);
    case kStream:
      return fmt::format("{}: stream error.", label);
    case kServer:
      return fmt::format("{}: HTTP {} {} {}", label, api->status, dash(), api->message);
    case kInvalidResponse:
      return fmt::format("{}: invalid JSON from server.", label);
    case kConfig:
      return fmt::format("{}: {}", label, api->message);
  }
  std::unreachable();
}

Result<OsConnectivityChecks> check_connectivity(const Task& task) {
  return task.api.check_os_connectivity(task, {.tovak_services = true});
}

Result<CurrentNetworkAddressResponse> get_current_address(const Task& task) {
  return task.api.get_current_network_address(task);
}

template <typename T>
Fetched<T> labelled(Result<T> reply, std::string_view label) {
  // The label goes into the text here, since the error shown later no longer tells which request
  // it came from.
  if (!reply) return std::unexpected(overview_endpoint_err(label, reply.error()));
  return *std::move(reply);
}

// Makes all its requests side by side, and waits for the slowest.
OverviewDataLoaded fetch_overview(const Task& task, bool is_appliance, bool vozida_due) {
  const auto fetch = [&](auto& into, auto request, std::string_view label, bool wanted = true) {
    // The closure outlives this call, so the request, label and flag are copied. The target and
    // the task are held by reference, which works because join returns only after the closures are
    // done.
    return [=, &into, &task] {
      // An unwanted request leaves its optional empty, which the readers below take as not asked
      // for.
      if (wanted) into = labelled(request(task), label);
      return wanted;
    };
  };
  OverviewDataLoaded data;
  // Each request writes to a field of its own, so the writes need no lock.
  task.join(fetch(data.process, get_process_status, "Process status (/api/process/status)"),
            fetch(data.components, get_components_status, "Components (/api/components/status)"),
            fetch(data.metrics, get_current_metrics, "Metrics (/api/metrics/current)"),
            fetch(data.events, get_events, "Event log (/api/events)"),
            fetch(data.maintenance, get_maintenance_status, "Maintenance (/api/maintenance)"),
            fetch(data.appliance_upgrades, get_appliance_upgrades,
                  "Appliance upgrades (/api/appliance/upgrades)", is_appliance),
            fetch(data.os_config, get_os_config, "OS config (vozida via korvend)", vozida_due),
            fetch(data.connectivity, check_connectivity, "Connectivity (vozida)", vozida_due),
            fetch(data.current_address, get_current_address, "Current IP (vozida)", vozida_due));
  return data;
}

// Null for a request that failed or was not made.
template <typename T>
const T* reply_to(const std::optional<Fetched<T>>& request) {
  // The first test is for having been asked, the second for having succeeded. The pointer leads
  // into the message and is valid only as long as that is.
  return request && *request ? &**request : nullptr;
}

// The event log and the connectivity check fail silently.
std::optional<std::string> first_error(const OverviewDataLoaded& data) {
  // The order is the priority: only one error is shown, and the first in this list wins.
  if (!data.process) return data.process.error();
  if (!data.components) return data.components.error();
  if (!data.metrics) return data.metrics.error();
  // A request that was not due is no error, hence the test of the outer optional.
  if (data.os_config && !*data.os_config) return data.os_config->error();
  if (data.current_address && !*data.current_address) return data.current_address->error();
  if (!data.maintenance) return data.maintenance.error();
  if (data.appliance_upgrades && !*data.appliance_upgrades) return data.appliance_upgrades->error();
  return std::nullopt;
}

std::string capitalize_first(std::string_view word) {
  // Taken by rune and not by byte, so a first letter of several bytes is not cut apart. "RUNNING"
  // becomes "Running".
  const std::string_view first = text::FirstRunes(word, 1);
  return text::ToUpper(first) + text::ToLower(word.substr(first.size()));
}

void apply_versions(OverviewTabState& state, const OverviewDataLoaded& data) {
  // After a failed request the names and versions from an earlier round stay.
  if (data.process) {
    const InstallationInfoBody& installed = data.process->installation;
    state.component_name = known_display_name(installed).value_or(non_empty(installed.component));
    state.component_version = installed.version.empty() ? "--" : installed.version;
  }
  if (const auto* appliance = reply_to(data.appliance_upgrades)) {
    state.os_version = appliance->current_versions.os_image;
    state.appliance_version = appliance->current_versions.appliance_core;
  }
}

std::vector<ProcessInfo> process_rows(const ComponentsStatusResponse& status, Time now) {
  std::multimap<std::string, ProcessInfo> by_name;  // Equal names stay in korvend's order.
  for (const ComponentStatusEntry& entry : status.components) {
    const std::string name = entry.display_name.value_or(entry.name);
    // The key is in lower case, so the rows are sorted without regard to case, while the name
    // keeps its own spelling.
    by_name.emplace(text::ToLower(name),
                    ProcessInfo{.name = name,
                                .status = capitalize_first(entry.state),
                                .uptime = format_uptime_short(entry.started_at.value_or(""), now),
                                .pid = entry.pid ? std::to_string(*entry.pid) : dash(),
                                .version = non_empty(entry.version.value_or(""))});
  }
  const auto rows = std::views::values(by_name);
  return {rows.begin(), rows.end()};
}

// korvend's own start, or else that of its oldest component.
std::string start_time(const OverviewDataLoaded& data) {
  if (data.process && !data.process->process.started_at.empty()) {
    return data.process->process.started_at;
  }
  if (!data.components) return "";
  std::optional<std::string> earliest;
  for (const ComponentStatusEntry& entry : data.components->components) {
    // The start times are compared as text, which gives the order in time as long as they share
    // one format and zone. Components without a start time are skipped.
    if (entry.started_at && (!earliest || entry.started_at < earliest)) earliest = entry.started_at;
  }
  return earliest.value_or("");
}

// A part that korvend did not report is left out along with its separator. With both, the text
// reads like "Net ↑ 1.50 ↓ 0.25 MB/s  |  Disk R 0.00 W 2.00 MB/s".
std::string io_summary(const CurrentMetricsResponse& metrics) {
  std::vector<std::string> parts;
  if (const auto& net = metrics.network) {
    parts.push_back(fmt::format("Net ↑ {:.2f} ↓ {:.2f} MB/s", net->upstream_mbps, net->other_mbps));
  }
  if (const auto& disk = metrics.disk) {
    parts.push_back(
        fmt::format("Disk R {:.2f} W {:.2f} MB/s", disk->io_read_mbps, disk->io_write_mbps));
  }
  return text::Join(parts, "  |  ");
}

void apply_vitals(OverviewTabState& state, const OverviewDataLoaded& data, Time now) {
  const std::string uptime = format_uptime_long(start_time(data), now);
  if (!data.metrics) {
    // Without metrics, vitals from an earlier round stay as they are. If there are none yet, a
    // known uptime is shown alone, and an unknown one leaves them unset.
    if (!state.vitals && uptime != dash()) state.vitals = SystemVitals{.uptime = uptime};
    return;
  }
  const CurrentMemory memory = data.metrics->memory.value_or(CurrentMemory());
  const CurrentDisk disk = data.metrics->disk.value_or(CurrentDisk());
  state.vitals = {.uptime = uptime,
                  .io_summary = io_summary(*data.metrics),
                  .cpu_percent = data.metrics->cpu.value_or(CurrentCPU()).usage,
                  .memory_used_gb = memory.used_gb,
                  .memory_total_gb = memory.total_gb,
                  .disk_used_gb = disk.used_gb,
                  .disk_total_gb = disk.total_gb};
}

constexpr std::string_view kAddressLabel = "IP Address";

// The checks are taken by value because they are used up: each row takes its own out, and what
// remains at the end gets rows too.
std::vector<NetworkStatusRow> network_rows(const OsConfig& config, OsConnectivityChecks checks) {
  std::vector<NetworkStatusRow> rows;
  const auto add = [&](std::string label, std::string_view value, const std::string& check_name) {
    NetworkStatusRow& row = rows.emplace_back(std::move(label), non_empty(value));
    // The handle is empty if there was no such check, and the row then keeps its default state.
    if (const auto check = checks.extract(check_name)) {
      row.state = check.mapped().ok ? CheckState::kUp : CheckState::kDown;
      row.detail = check.mapped().error;
    }
  };
  add("Network Interface", config.network.interface, "link");
  // Added without a check of its own. apply_network finds this row again by its label.
  rows.emplace_back(std::string(kAddressLabel), non_empty(config.network.address));
  add("Gateway", config.network.gateway, "gateway");
  add("DNS", text::Join(config.dns.servers, ", "), "dns");
  if (const OsProxyConfig& proxy = config.proxy; proxy.enabled) {
    add("Proxy", proxy.http.empty() ? proxy.https : proxy.http, "proxy");
  }
  // With the proxy disabled its check was not taken out above, and would otherwise come back as a
  // row in the loop below.
  checks.erase("proxy");
  add("Tovak Services", "", "tovak_services");
  while (!checks.empty()) {
    // A copy, because add removes the entry that owns this key. That removal is also what ends the
    // loop.
    const std::string name = checks.begin()->first;
    add(capitalize_first(name), "", name);
  }
  return rows;
}

void apply_network(OverviewTabState& state, const OverviewDataLoaded& data) {
  // Rebuilt only in rounds that brought a configuration; in between, the rows stay. Without checks
  // the rows appear all the same, just without a verdict.
  if (const auto* config = reply_to(data.os_config)) {
    const auto* checks = reply_to(data.connectivity);
    state.network_rows = network_rows(*config, checks ? *checks : OsConnectivityChecks());
  }
  const auto* current = reply_to(data.current_address);
  const auto row = std::ranges::find(state.network_rows, kAddressLabel, &NetworkStatusRow::label);
  if (current && !current->address.empty() && row != state.network_rows.end()) {
    // The address in use replaces the configured one. The rows may come from an earlier round, so
    // this also works when only the address arrived.
    row->value = current->address;
  }
}

std::vector<EventLogRow> event_rows(const EventsListResponse& log, std::string_view timezone) {
  // Without a usable configured zone, the times are shown in that of this machine.
  const Zone zone = configured_zone(timezone).value_or(Zone::Local());
  std::vector<EventLogRow> rows;
  for (const EventLogItem& event : log.events) {
    rows.push_back({event.severity, event.component, format_event_time_label(event.timestamp, zone),
                    event.message});
  }
  return rows;
}

std::vector<AvailableUpdateRow> update_rows(const MaintenanceStatusResponse& maintenance,
                                            const ApplianceUpgradesStatus* appliance) {
  std::vector<AvailableUpdateRow> rows;
  for (const PendingUpgradeInfo& upgrade : maintenance.pending_upgrades) {
    rows.push_back({upgrade.component, upgrade.version, upgrade.sha256, "Pending"});
  }
  // Null off an appliance and after a failed request; the list then has only the pending upgrades.
  if (!appliance) return rows;
  for (const ApplianceUpgradeRow& upgrade : appliance->upgrades) {
    rows.push_back({upgrade.kind, upgrade.version,
                    upgrade.sha256.empty() ? upgrade.build_id : upgrade.sha256,
                    appliance_phase_label(upgrade.phase)});
  }
  return rows;
}

}  // namespace

void maybe_fetch(HandlerContext& ctx, OverviewTabState& state) {
  const auto due = [&](std::optional<Instant> last, Duration interval) {
    // What has not been fetched yet is due at once, so the first tick starts a round.
    return !last || ctx.clock.Since(*last) >= interval;
  };
  if (state.in_flight || !due(state.last_fetch, kInterval)) return;
  const bool is_appliance = ctx.app.is_appliance;
  const bool vozida_due = is_appliance && due(state.last_vozida_fetch, kVozidaInterval);
  state.in_flight = true;
  // The task gets copies of the two flags and nothing of the context or the state, since it runs
  // on while those change.
  ctx.spawn([=](const Task& task) { task.post(fetch_overview(task, is_appliance, vozida_due)); });
}

void apply_overview_data(HandlerContext& ctx, OverviewTabState& state,
                         const OverviewDataLoaded& data) {
  // Failures arrive inside the same message, so this is reached after a bad round too, and polling
  // goes on.
  state.in_flight = false;
  // The interval runs from the arrival of a reply and not from its request, so a round that took 3
  // s is followed by the next one 8 s after its start.
  state.last_fetch = ctx.clock.Monotonic();
  // Set for a failed reply as well: an unreachable vozida is asked again after its full interval
  // and not in every round.
  if (data.os_config) state.last_vozida_fetch = state.last_fetch;
  ctx.app.startup_loading = false;

  const Time now = ctx.clock.Now();
  apply_versions(state, data);
  if (data.components) state.processes = process_rows(*data.components, now);
  apply_vitals(state, data, now);
  // Runs in every round, since either the configuration or the current address can arrive alone.
  apply_network(state, data);
  if (data.events) state.events = event_rows(*data.events, ctx.app.timezone);
  if (data.maintenance) {
    state.updates = update_rows(*data.maintenance, reply_to(data.appliance_upgrades));
  }
  // Assigned even when there is none, so an old error disappears with the next round that reports
  // nothing.
  state.error = first_error(data);
}

}  // namespace tovak::tolvi::operating::overview
