#include "backend/pkg/setup/wizard/progress.h"

namespace tovak::setup {

std::optional<ProvisioningData> WizardProgress::GetProvisioningData() const {
  if (component.package.empty()) return std::nullopt;
  return GetProvisioningData(component.package);
}

std::optional<ProvisioningData> WizardProgress::GetProvisioningData(
    const std::string& component_key) const {
  auto plan = provisioning.find(component_key);
  if (plan == provisioning.end()) return std::nullopt;
  return plan->second;
}

}  // namespace tovak::setup
