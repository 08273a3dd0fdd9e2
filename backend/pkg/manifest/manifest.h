// The files through which korvend and corrin hand an appliance-core update back and forth. corrin
// is never updated, so whatever korvend writes here must stay readable by the oldest corrin.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error/error.h"
#include "base/json/json.h"
#include "base/time/time.h"

namespace tovak::manifest {

// In the staged directory.
inline constexpr char kActivationFile[] = "activation.json";
// In the launcher directory.
inline constexpr char kInstalledFile[] = "appliance-core.manifest.json";
inline constexpr char kUpdateResultFile[] = "appliance-core-update-result.json";

// korvend's exit code for "promote the bundle that the activation request names".
inline constexpr int kExitApplianceCoreUpdate = 43;

// korvend's request to install a bundle.
struct Activation {
  std::string bundle_path;
  std::string sha256;
  std::string update_id;
  std::string version;

  static constexpr auto kFields =
      json::Fields(json::Field("bundle_path", &Activation::bundle_path),
                   json::Field("sha256", &Activation::sha256),
                   json::Field("update_id", &Activation::update_id).OmitEmpty(),
                   json::Field("version", &Activation::version).OmitEmpty());
};

struct Component {
  std::string version;
  std::string sha256;

  static constexpr auto kFields = json::Fields(json::Field("version", &Component::version),
                                               json::Field("sha256", &Component::sha256));
};

// The programs that every bundle holds.
inline constexpr const char* kPrograms[] = {"korvend", "vozida", "tolvi"};

// A bundle's manifest.json. Installing it adds the bundle's own digest and the time.
struct Bundle {
  std::string version;
  int64_t release = 0;
  std::string sha256;
  std::string installed_at;
  std::map<std::string, Component> components;

  static constexpr auto kFields = json::Fields(
      json::Field("version", &Bundle::version), json::Field("release", &Bundle::release),
      json::Field("sha256", &Bundle::sha256).OmitEmpty(),
      json::Field("installed_at", &Bundle::installed_at).OmitEmpty(),
      json::Field("components", &Bundle::components));
};

// corrin's answer to an activation request, which korvend reads at its next start.
struct UpdateResult {
  std::string status;    // "completed" or "failed".
  std::string severity;  // "info" or "error".
  std::string message;
  std::string details;
  std::string update_id;
  std::string sha256;
  std::string version;
  Time timestamp;

  static constexpr auto kFields =
      json::Fields(json::Field("status", &UpdateResult::status),
                   json::Field("severity", &UpdateResult::severity),
                   json::Field("message", &UpdateResult::message),
                   json::Field("details", &UpdateResult::details).OmitEmpty(),
                   json::Field("update_id", &UpdateResult::update_id).OmitEmpty(),
                   json::Field("sha256", &UpdateResult::sha256).OmitEmpty(),
                   json::Field("version", &UpdateResult::version).OmitEmpty(),
                   json::Field("timestamp", &UpdateResult::timestamp));
};

Result<Activation> ReadActivation(const std::string& path);

// What it accepts has a version, and a digest for each of kPrograms.
Result<Bundle> ParseBundle(std::string_view text);

// Any of these records as its file holds it.
template <typename Record>
std::string Encode(const Record& record) {
  return json::Write(record, {.indent = 2}) + "\n";
}

}  // namespace tovak::manifest
