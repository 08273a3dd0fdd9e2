// Compares the host with what a component asks of it. A megabyte is 1,048,576 bytes.

#pragma once

#include <string>

#include "base/json/json.h"

namespace tovak::setup {

// What a component needs at least. A minimum of 0 is met by any successful measurement, but a disk
// that cannot be measured fails even then.
struct ResourceCheckRequest {
  int64_t cpu_min_cores = 0;
  int64_t memory_min_mb = 0;
  int64_t disk_min_mb = 0;
  // The resource check handler puts the service's root here when the request leaves it empty.
  std::string disk_path;  // It need not exist yet.

  static constexpr auto kFields =
      json::Fields(json::Field("cpu_min_cores", &ResourceCheckRequest::cpu_min_cores),
                   json::Field("memory_min_mb", &ResourceCheckRequest::memory_min_mb),
                   json::Field("disk_min_mb", &ResourceCheckRequest::disk_min_mb),
                   json::Field("disk_path", &ResourceCheckRequest::disk_path));
};

// The checks fill this by position. `available` and `required` have the same type, so exchanging
// them here would compile and silently swap the reported numbers.
struct ResourceStatus {
  int64_t available = 0;  // -1 for a disk that cannot be measured.
  int64_t required = 0;
  bool sufficient = false;
  // "cores" for the CPU and "MB" for the others, although their messages speak of GB.
  std::string unit;
  std::string message;

  static constexpr auto kFields =
      json::Fields(json::Field("available", &ResourceStatus::available),
                   json::Field("required", &ResourceStatus::required),
                   json::Field("sufficient", &ResourceStatus::sufficient),
                   json::Field("unit", &ResourceStatus::unit),
                   json::Field("message", &ResourceStatus::message).OmitEmpty());
};

// All three statuses are filled in even when an early one falls short, so the operator sees every
// shortage at once.
struct ResourceCheckResponse {
  ResourceStatus cpu;
  ResourceStatus memory;
  ResourceStatus disk;
  bool all_sufficient = false;

  static constexpr auto kFields =
      json::Fields(json::Field("cpu", &ResourceCheckResponse::cpu),
                   json::Field("memory", &ResourceCheckResponse::memory),
                   json::Field("disk", &ResourceCheckResponse::disk),
                   json::Field("all_sufficient", &ResourceCheckResponse::all_sufficient));
};

ResourceCheckResponse CheckResources(const ResourceCheckRequest& request);

}  // namespace tovak::setup
