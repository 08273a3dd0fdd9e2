// What the tasks of the product wizard report.

#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tolvi/src/api/client.h"
#include "tolvi/src/api/structs/evaluation.h"
#include "tolvi/src/handlers/messages.h"

namespace tovak::tolvi::wizard {

// All that korvend knows of the wizard.
struct StoredWizard {
  Result<WizardProgress> progress;
  Result<OutboundConnectivityResponse> connectivity;
  Result<CheckTenantResponse> tenant;
  Result<OsConfig> os_config;
  std::string base_domain;  // Empty when unknown.
  Result<std::vector<ComponentInfo>> components;
};
struct WizardStateLoaded {
  StoredWizard stored;
};
struct WizardStateReloaded {
  StoredWizard stored;
};

struct ConnectivityTested {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> error;
};
struct TenantChecked {
  bool available = false;
  std::optional<std::string> tenant_domain;
};
struct RemoteAccessStatusLoaded {
  RemoteAccessStatus status;
  std::optional<std::string> launcher_id;
  std::optional<std::string> tenant_domain;
};
struct RemoteAccessResetDone {
  bool success = false;
  std::optional<std::string> error;
};

struct ComponentsLoaded {
  std::vector<ComponentInfo> components;
};
struct ComponentsFailed {};
struct MetadataLoaded {
  PackageMetadata metadata;
};
struct MetadataFailed {
  std::string error;
};
struct DownloadProgressed {
  DownloadProgress progress;
};
struct DownloadFinished {};
struct DownloadFailed {
  std::string error;
};
struct SchemaLoaded {
  ComponentSchema schema;
};
struct SchemaFailed {
  std::string error;
};
struct ResourcesChecked {
  ResourceValidationResult result;
};
struct ResourcesCheckFailed {
  std::string error;
};

// These may arrive after another card was chosen, and so name their component.
struct ClusterConfigLoaded {
  std::string component;
  ProvisioningData plan;
};
struct ClusterConfigFailed {
  std::string component;
  std::string error;
};
struct ProvisioningRestored {
  std::string component;
  ProvisioningData plan;
};
struct ProvisioningReset {
  std::string component;
};

struct ConfigEvaluated {
  ConfigEvaluationResponse evaluation;
};
struct ConfigEvaluationFailed {
  std::string error;
};

struct CertificatesValidated {
  std::optional<CertificateDetails> details;  // Present exactly for a valid pair.
  std::optional<std::string> error;
};
struct CertificateProgress {
  std::string stage;
  uint32_t seconds_left = 0;
};
struct CertificateIssued {
  std::optional<std::string> error;  // None for a success.
  std::string certificate;
  std::string private_key;
  std::optional<CertificateDetails> details;
};

struct LaunchSummaryLoaded {
  LaunchSummaryResponse summary;
};
struct LaunchSummaryFailed {
  std::string error;
};
struct LaunchLine {
  std::string text;
};
struct LaunchComplete {};
struct LaunchFailed {
  std::string error;
};

using Message =
    std::variant<WizardStateLoaded, WizardStateReloaded, ConnectivityTested, TenantChecked,
                 RemoteAccessStatusLoaded, RemoteAccessResetDone, ComponentsLoaded,
                 ComponentsFailed, MetadataLoaded, MetadataFailed, DownloadProgressed,
                 DownloadFinished, DownloadFailed, SchemaLoaded, SchemaFailed, ResourcesChecked,
                 ResourcesCheckFailed, ClusterConfigLoaded, ClusterConfigFailed,
                 ProvisioningRestored, ProvisioningReset, ConfigEvaluated, ConfigEvaluationFailed,
                 CertificatesValidated, CertificateProgress, CertificateIssued, LaunchSummaryLoaded,
                 LaunchSummaryFailed, LaunchLine, LaunchComplete, LaunchFailed>;

inline AppMessage to_message(Message message) {
  return ModeMessage(Stage::kTovakWizard, std::move(message));
}

}  // namespace tovak::tolvi::wizard
