// Choosing a component: what is on offer, its package, and whether the machine can carry it.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct ComponentAvailability {
  bool selectable = false;
  bool requires_token = false;
  std::optional<std::string> mode;
  std::optional<std::string> disabled_reason;
  std::optional<std::string> required_profile;

  static constexpr auto kFields = json::Fields(
      json::Field("selectable", &ComponentAvailability::selectable),
      json::Field("requires_token", &ComponentAvailability::requires_token),
      json::Field("mode", &ComponentAvailability::mode).Defaulted(),
      json::Field("disabled_reason", &ComponentAvailability::disabled_reason).Defaulted(),
      json::Field("required_profile", &ComponentAvailability::required_profile).Defaulted());
};

struct ComponentAvailabilityResponse {
  std::map<std::string, ComponentAvailability> components;

  static constexpr auto kFields =
      json::Fields(json::Field("components", &ComponentAvailabilityResponse::components));
};

// One card of the component step.
struct ComponentInfo : ComponentAvailability {
  std::string key;
  std::string display_name;
  std::string description;
};

// The components that the report mentions and the console knows, in the console's own order.
std::vector<ComponentInfo> build_component_list(const ComponentAvailabilityResponse& report);

struct PackageMetadata {
  std::string component;
  std::string version;
  std::string architecture;
  uint64_t size_compressed = 0;
  uint64_t size_installed = 0;
  std::string sha256;
  bool cached = false;
  std::optional<std::string> cache_path;
  std::optional<std::string> docker_digest;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &PackageMetadata::component),
                   json::Field("version", &PackageMetadata::version),
                   json::Field("architecture", &PackageMetadata::architecture),
                   json::Field("size_compressed", &PackageMetadata::size_compressed),
                   json::Field("size_installed", &PackageMetadata::size_installed),
                   json::Field("sha256", &PackageMetadata::sha256),
                   json::Field("cached", &PackageMetadata::cached),
                   json::Field("cache_path", &PackageMetadata::cache_path),
                   json::Field("docker_digest", &PackageMetadata::docker_digest).Defaulted());
};

// One event of a package download. The last one is `complete` or has an `error`.
struct DownloadProgress {
  int64_t bytes_downloaded = 0;
  int64_t total_bytes = 0;
  double percentage = 0;
  double speed_bps = 0;
  bool complete = false;
  std::optional<std::string> file_path;
  std::optional<std::string> error;
  std::optional<std::string> docker_digest;
  std::optional<std::string> version;
  std::optional<std::string> sha256;

  static constexpr auto kFields =
      json::Fields(json::Field("bytes_downloaded", &DownloadProgress::bytes_downloaded),
                   json::Field("total_bytes", &DownloadProgress::total_bytes),
                   json::Field("percentage", &DownloadProgress::percentage),
                   json::Field("speed_bps", &DownloadProgress::speed_bps),
                   json::Field("complete", &DownloadProgress::complete),
                   json::Field("file_path", &DownloadProgress::file_path),
                   json::Field("error", &DownloadProgress::error),
                   json::Field("docker_digest", &DownloadProgress::docker_digest),
                   json::Field("version", &DownloadProgress::version),
                   json::Field("sha256", &DownloadProgress::sha256));
};

struct CpuResourceStatus {
  uint32_t available = 0;
  uint32_t required = 0;
  std::string unit;
  bool sufficient = false;

  static constexpr auto kFields =
      json::Fields(json::Field("available", &CpuResourceStatus::available),
                   json::Field("required", &CpuResourceStatus::required),
                   json::Field("unit", &CpuResourceStatus::unit),
                   json::Field("sufficient", &CpuResourceStatus::sufficient));
};

struct MemoryResourceStatus {
  uint64_t available = 0;
  uint64_t required = 0;
  std::string unit;
  bool sufficient = false;

  static constexpr auto kFields =
      json::Fields(json::Field("available", &MemoryResourceStatus::available),
                   json::Field("required", &MemoryResourceStatus::required),
                   json::Field("unit", &MemoryResourceStatus::unit),
                   json::Field("sufficient", &MemoryResourceStatus::sufficient));
};

// Reads the -1 that korvend reports for a disk it cannot measure as nothing available.
struct DiskResourceStatus : MemoryResourceStatus {
  json::Value ToJson() const;
  static Result<DiskResourceStatus> FromJson(const json::Value& value);
};

struct ResourceValidationResult {
  CpuResourceStatus cpu;
  MemoryResourceStatus memory;
  DiskResourceStatus disk;
  bool all_sufficient = false;

  static constexpr auto kFields =
      json::Fields(json::Field("cpu", &ResourceValidationResult::cpu),
                   json::Field("memory", &ResourceValidationResult::memory),
                   json::Field("disk", &ResourceValidationResult::disk),
                   json::Field("all_sufficient", &ResourceValidationResult::all_sufficient));
};

}  // namespace tovak::tolvi
