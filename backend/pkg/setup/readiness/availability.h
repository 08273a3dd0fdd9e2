// Which main components can be chosen now, and why the others cannot.

#pragma once

#include <map>
#include <optional>
#include <string>

#include "backend/pkg/setup/airgap/airgap.h"

namespace tovak::setup {

// One component as the consoles receive it. `disabled_reason` is empty exactly when
// AvailableComponents leaves `selectable` true, and OmitEmpty then keeps it out of the JSON.
struct ComponentAvailability {
  bool selectable = true;
  bool requires_token = false;
  std::string mode;
  std::string disabled_reason;
  // AvailableComponents sets this and `profile_reason` for "qg" alone.
  std::string required_profile;
  std::string profile_reason;

  static constexpr auto kFields = json::Fields(
      json::Field("selectable", &ComponentAvailability::selectable),
      json::Field("requires_token", &ComponentAvailability::requires_token),
      json::Field("mode", &ComponentAvailability::mode),
      json::Field("disabled_reason", &ComponentAvailability::disabled_reason).OmitEmpty(),
      json::Field("required_profile", &ComponentAvailability::required_profile).OmitEmpty(),
      json::Field("profile_reason", &ComponentAvailability::profile_reason).OmitEmpty());
};

struct ComponentAvailabilityResponse {
  std::map<std::string, ComponentAvailability> components;
  // Set to "qg" inside an air gap without an upstream gateway, and otherwise empty and left out of
  // the JSON.
  std::string suggested_component;

  static constexpr auto kFields = json::Fields(
      json::Field("components", &ComponentAvailabilityResponse::components),
      json::Field("suggested_component", &ComponentAvailabilityResponse::suggested_component)
          .OmitEmpty());
};

// AvailableComponents unpacks these fields by position. Swapping the two bools would still compile
// but exchange their meanings.
struct Surroundings {
  bool tenant_detected = false;
  std::optional<AirgappedStatus> airgap;  // None outside an air gap.
  bool has_gateway = false;               // Counts only inside one.
};

ComponentAvailabilityResponse AvailableComponents(const Surroundings& surroundings);

}  // namespace tovak::setup
