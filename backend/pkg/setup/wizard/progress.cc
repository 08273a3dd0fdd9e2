/*
 * Hides the secrets of a join plan before it is shown, and looks plans up by component key.
 */
#include "backend/pkg/setup/wizard/progress.h"

#include "base/text/text.h"

namespace tovak::setup {

ProvisioningData ProvisioningData::Masked() const {
  ProvisioningData shown = *this;
  shown.key.clear();
  // "acme@123" is shown as "acme@****"; a token without the sign is masked entirely.
  if (auto halves = text::Cut(token, "@")) {
    shown.token = fmt::format("{}@{}", halves->first, kMask);
  } else if (!token.empty()) {
    shown.token = kMask;
  }
  // Checked first, so that the copy gains no "plan_id" that the plan lacks.
  if (parsed_token.contains("plan_id")) shown.parsed_token["plan_id"] = kMask;
  return shown;
}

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
