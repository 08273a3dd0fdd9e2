/*
 * Works out which of four main components can be chosen, from the surroundings alone and without
 * any lookups. A fixed table gives each component its mode and token need, then a pass over it
 * fills in the obstacles, and last the gateway gets its profile.
 */
#include "backend/pkg/setup/readiness/availability.h"

namespace tovak::setup {

ComponentAvailabilityResponse AvailableComponents(const Surroundings& surroundings) {
  // Binds by position, so the names must follow the field order of Surroundings.
  const auto& [tenant, airgap, has_gateway] = surroundings;
  const bool top_level = airgap && !has_gateway;

  // The first reason that applies is the one shown.
  auto obstacle = [&](const std::string& key) {
    // With no tenant, "brenlo" gets this reason even where the seed or top-level rule would block
    // it too.
    if (!tenant && (key == "brenlo" || key == "vctl")) return "Requires a reachable tenant";
    if (airgap && !airgap->update_service_up && !airgap->seed_component_set.contains(key)) {
      return "No seed bundle available (airgapped)";
    }
    if (top_level && key != "qg") {
      return "A top-level airgapped installation starts with a Quillon Gateway";
    }
    return "";
  };

  ComponentAvailabilityResponse response{
      .components = {
          {"ovix", {.requires_token = tenant, .mode = tenant ? "provisioned" : "bootstrap"}},
          {"qg", {.requires_token = false, .mode = "default"}},
          {"brenlo", {.requires_token = true, .mode = "provisioned"}},
          {"vctl", {.requires_token = true, .mode = "provisioned"}},
      }};
  // An empty reason means selectable, so the two fields cannot disagree.
  for (auto& [key, component] : response.components) {
    component.disabled_reason = obstacle(key);
    component.selectable = component.disabled_reason.empty();
  }

  // The key must match the table above, since operator[] would otherwise add a new entry that
  // skipped the obstacle pass.
  ComponentAvailability& gateway = response.components["qg"];
  if (top_level) {
    response.suggested_component = "qg";
    gateway.required_profile = "top-level";
    gateway.profile_reason = "A top-level airgapped installation has no upstream gateway.";
  } else {
    gateway.required_profile = "standard";
    gateway.profile_reason =
        "The Top Level Quillon Gateway profile applies only to airgapped installations with no "
        "upstream gateway.";
  }
  return response;
}

}  // namespace tovak::setup
