// What a component asks of the machine.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::setup {

// Serves both as a base section and as a profile's override. A field added here also needs a
// takeIfSet line in GetResourceRequirementsForProfile, or a profile's value for it is lost.
struct CPURequirements {
  int64_t min_cores = 0;
  int64_t recommended_cores = 0;
  std::string description;

  static constexpr auto kFields =
      json::Fields(json::Field("MinCores", &CPURequirements::min_cores),
                   json::Field("RecommendedCores", &CPURequirements::recommended_cores),
                   json::Field("Description", &CPURequirements::description));
};

// The two figures merge separately: a profile that sets only min_mb keeps the base recommended_mb,
// so one that moves the minimum usually has to give both.
struct MemoryRequirements {
  int64_t min_mb = 0;
  int64_t recommended_mb = 0;
  std::string description;

  static constexpr auto kFields =
      json::Fields(json::Field("MinMB", &MemoryRequirements::min_mb),
                   json::Field("RecommendedMB", &MemoryRequirements::recommended_mb),
                   json::Field("Description", &MemoryRequirements::description));
};

// An override may leave path empty and still change the sizes, since the merge then keeps the base
// path.
struct DiskRequirements {
  int64_t min_mb = 0;
  int64_t recommended_mb = 0;
  std::string path;
  std::string description;

  static constexpr auto kFields =
      json::Fields(json::Field("MinMB", &DiskRequirements::min_mb),
                   json::Field("RecommendedMB", &DiskRequirements::recommended_mb),
                   json::Field("Path", &DiskRequirements::path),
                   json::Field("Description", &DiskRequirements::description));
};

// Port rules are not among the sections a profile can override, so they are the same for every
// profile.
struct PortRequirement {
  // Kept as a raw JSON value because a schema may write either kind; code that needs a number has
  // to test the kind first.
  json::Value port;  // A number or a text.
  std::string protocol;
  std::string direction;
  std::string description;
  bool required = false;
  std::string condition;

  static constexpr auto kFields =
      json::Fields(json::Field("Port", &PortRequirement::port),
                   json::Field("Protocol", &PortRequirement::protocol),
                   json::Field("Direction", &PortRequirement::direction),
                   json::Field("Description", &PortRequirement::description),
                   json::Field("Required", &PortRequirement::required),
                   json::Field("Condition", &PortRequirement::condition));
};

struct OutboundRequirement {
  std::string destination;
  std::string protocol;
  std::string description;
  bool required = false;
  bool test_connectivity = false;

  static constexpr auto kFields =
      json::Fields(json::Field("Destination", &OutboundRequirement::destination),
                   json::Field("Protocol", &OutboundRequirement::protocol),
                   json::Field("Description", &OutboundRequirement::description),
                   json::Field("Required", &OutboundRequirement::required),
                   json::Field("TestConnectivity", &OutboundRequirement::test_connectivity));
};

struct NetworkRequirements {
  std::vector<PortRequirement> ports;
  std::vector<OutboundRequirement> outbound;

  // NullIfEmpty concerns the written JSON: a reader has to accept null for either list, not only
  // an array.
  static constexpr auto kFields =
      json::Fields(json::Field("Ports", &NetworkRequirements::ports).NullIfEmpty(),
                   json::Field("Outbound", &NetworkRequirements::outbound).NullIfEmpty());
};

struct OSRequirements {
  std::vector<std::string> platforms;
  std::vector<std::string> architectures;
  // Held as text, so comparing it by plain string order would put "5.10" before "5.4".
  std::string kernel_min_version;
  std::string description;

  static constexpr auto kFields =
      json::Fields(json::Field("Platforms", &OSRequirements::platforms).NullIfEmpty(),
                   json::Field("Architectures", &OSRequirements::architectures).NullIfEmpty(),
                   json::Field("KernelMinVersion", &OSRequirements::kernel_min_version),
                   json::Field("Description", &OSRequirements::description));
};

struct RuntimeRequirements {
  std::string container_engine;
  bool privileged = false;
  std::vector<std::string> capabilities;

  static constexpr auto kFields =
      json::Fields(json::Field("ContainerEngine", &RuntimeRequirements::container_engine),
                   json::Field("Privileged", &RuntimeRequirements::privileged),
                   json::Field("Capabilities", &RuntimeRequirements::capabilities).NullIfEmpty());
};

// The sections are plain members, not optionals, so one the schema leaves out holds zeros, false
// and empty texts. Code that reads them cannot tell "absent" from "written as zero".
struct ResourceRequirements {
  CPURequirements cpu;
  MemoryRequirements memory;
  DiskRequirements disk;
  NetworkRequirements network;
  OSRequirements os;
  RuntimeRequirements runtime;

  // These keys are capitalised, while ResourceOverrides uses lower case around the same nested
  // types. In JSON a base reads {"CPU": {"MinCores": 4}} and an override {"cpu": {"MinCores": 4}}.
  static constexpr auto kFields =
      json::Fields(json::Field("CPU", &ResourceRequirements::cpu),
                   json::Field("Memory", &ResourceRequirements::memory),
                   json::Field("Disk", &ResourceRequirements::disk),
                   json::Field("Network", &ResourceRequirements::network),
                   json::Field("OS", &ResourceRequirements::os),
                   json::Field("Runtime", &ResourceRequirements::runtime));
};

// A profile's changes. Zero and the empty text change nothing.
struct ResourceOverrides {
  // An absent section and one holding only zeros and empty texts have the same effect on the
  // merge. Network, OS and runtime have no counterpart here and stay as the base has them.
  std::optional<CPURequirements> cpu;
  std::optional<MemoryRequirements> memory;
  std::optional<DiskRequirements> disk;

  static constexpr auto kFields =
      json::Fields(json::Field("cpu", &ResourceOverrides::cpu).OmitEmpty(),
                   json::Field("memory", &ResourceOverrides::memory).OmitEmpty(),
                   json::Field("disk", &ResourceOverrides::disk).OmitEmpty());
};

}  // namespace tovak::setup
