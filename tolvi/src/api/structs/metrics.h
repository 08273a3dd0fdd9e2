// The host's present load, and the components' latest events.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct CurrentCPU {
  double usage = 0;  // Percent of all cores.
  int32_t cores = 0;
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;

  static constexpr auto kFields = json::Fields(
      json::Field("usage", &CurrentCPU::usage), json::Field("cores", &CurrentCPU::cores),
      json::Field("load1", &CurrentCPU::load1), json::Field("load5", &CurrentCPU::load5),
      json::Field("load15", &CurrentCPU::load15));
};

struct CurrentMemory {
  double used_gb = 0;
  double total_gb = 0;
  double percent = 0;

  static constexpr auto kFields = json::Fields(json::Field("usedGB", &CurrentMemory::used_gb),
                                               json::Field("totalGB", &CurrentMemory::total_gb),
                                               json::Field("percent", &CurrentMemory::percent));
};

struct CurrentDisk {
  double used_gb = 0;
  double total_gb = 0;
  double percent = 0;
  double io_read_mbps = 0;
  double io_write_mbps = 0;

  static constexpr auto kFields = json::Fields(
      json::Field("usedGB", &CurrentDisk::used_gb), json::Field("totalGB", &CurrentDisk::total_gb),
      json::Field("percent", &CurrentDisk::percent),
      json::Field("ioReadMBps", &CurrentDisk::io_read_mbps).Defaulted(),
      json::Field("ioWriteMBps", &CurrentDisk::io_write_mbps).Defaulted());
};

struct CurrentMetricsNetwork {
  double upstream_mbps = 0;
  double other_mbps = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("upstreamMBps", &CurrentMetricsNetwork::upstream_mbps).Defaulted(),
                   json::Field("otherMBps", &CurrentMetricsNetwork::other_mbps).Defaulted());
};

struct CurrentMetricsResponse {
  int64_t timestamp = 0;  // Unix seconds.
  std::optional<CurrentCPU> cpu;
  std::optional<CurrentMemory> memory;
  std::optional<CurrentDisk> disk;
  std::optional<CurrentMetricsNetwork> network;

  static constexpr auto kFields =
      json::Fields(json::Field("timestamp", &CurrentMetricsResponse::timestamp),
                   json::Field("cpu", &CurrentMetricsResponse::cpu),
                   json::Field("memory", &CurrentMetricsResponse::memory),
                   json::Field("disk", &CurrentMetricsResponse::disk),
                   json::Field("network", &CurrentMetricsResponse::network));
};

struct EventLogItem {
  int64_t id = 0;
  std::string timestamp;
  std::string severity;  // "info", "warning" or "error".
  std::string component;
  std::string message;
  std::optional<std::string> details;

  static constexpr auto kFields = json::Fields(json::Field("id", &EventLogItem::id),
                                               json::Field("timestamp", &EventLogItem::timestamp),
                                               json::Field("severity", &EventLogItem::severity),
                                               json::Field("component", &EventLogItem::component),
                                               json::Field("message", &EventLogItem::message),
                                               json::Field("details", &EventLogItem::details));
};

struct EventsListResponse {
  std::vector<EventLogItem> events;  // Newest first.
  uint64_t count = 0;

  static constexpr auto kFields =
      json::Fields(json::Field("events", &EventsListResponse::events).Defaulted().NullAsEmpty(),
                   json::Field("count", &EventsListResponse::count).Defaulted());
};

}  // namespace tovak::tolvi
