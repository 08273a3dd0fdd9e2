// The product wizard's progress, which korvend keeps so that the wizard survives a restart.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::tolvi {

struct WizardComponentState {
  std::optional<std::string> choice;
  std::optional<std::string>
      package;  // The same key as `choice`; this is the one a restore selects.
  std::optional<std::string> installation_mode;
  std::optional<std::string> selected_profile;
  std::optional<std::string> version;
  std::optional<std::string> sha256;
  std::optional<std::string> docker_digest;
  std::optional<std::string> architecture;  // korvend does not keep it.
  std::optional<std::vector<json::Value>> profiles;

  static constexpr auto kFields =
      json::Fields(json::Field("choice", &WizardComponentState::choice),
                   json::Field("package", &WizardComponentState::package),
                   json::Field("installation_mode", &WizardComponentState::installation_mode),
                   json::Field("selected_profile", &WizardComponentState::selected_profile),
                   json::Field("version", &WizardComponentState::version),
                   json::Field("sha256", &WizardComponentState::sha256),
                   json::Field("docker_digest", &WizardComponentState::docker_digest),
                   json::Field("architecture", &WizardComponentState::architecture),
                   json::Field("profiles", &WizardComponentState::profiles).OmitEmpty());
};

struct WizardCertificatesUploadState {
  std::optional<std::string> cert;
  std::optional<std::string> key;
  std::optional<bool> validated;
  std::optional<json::Value> validation;  // A CertificateDetails.

  static constexpr auto kFields =
      json::Fields(json::Field("cert", &WizardCertificatesUploadState::cert),
                   json::Field("key", &WizardCertificatesUploadState::key),
                   json::Field("validated", &WizardCertificatesUploadState::validated),
                   json::Field("validation", &WizardCertificatesUploadState::validation));
};

using WizardCertificatesLetsencryptState = WizardCertificatesUploadState;

struct WizardCertificatesState {
  std::optional<std::string> domain;
  std::optional<std::string> method;  // "letsencrypt" or "upload".
  std::optional<WizardCertificatesLetsencryptState> letsencrypt;
  std::optional<WizardCertificatesUploadState> upload;

  static constexpr auto kFields =
      json::Fields(json::Field("domain", &WizardCertificatesState::domain),
                   json::Field("method", &WizardCertificatesState::method),
                   json::Field("letsencrypt", &WizardCertificatesState::letsencrypt),
                   json::Field("upload", &WizardCertificatesState::upload));
};

struct WizardUIState {
  std::optional<bool> show_certificates_step;  // korvend does not keep it.
  std::optional<bool> show_remote_access_step;

  static constexpr auto kFields =
      json::Fields(json::Field("show_certificates_step", &WizardUIState::show_certificates_step),
                   json::Field("show_remote_access_step", &WizardUIState::show_remote_access_step));
};

struct WizardRemoteAccessState {
  std::optional<bool> completed;
  std::optional<bool> enabled;
  std::optional<std::string> launcher_id;
  std::optional<std::string> tenant_domain;
  std::optional<std::string> completed_at;

  static constexpr auto kFields = json::Fields(
      json::Field("completed", &WizardRemoteAccessState::completed),
      json::Field("enabled", &WizardRemoteAccessState::enabled),
      json::Field("launcher_id", &WizardRemoteAccessState::launcher_id).OmitEmpty(),
      json::Field("tenant_domain", &WizardRemoteAccessState::tenant_domain).OmitEmpty(),
      json::Field("completed_at", &WizardRemoteAccessState::completed_at).OmitEmpty());
};

// The plan by which this appliance joins a cluster.
struct ProvisioningData {
  std::string token;
  std::optional<std::map<std::string, std::string>> parsed_token;
  std::string member_name;
  std::optional<std::string> fetched_at;
  std::optional<std::map<std::string, std::string>> configs;
  std::optional<std::string> version;
  std::optional<std::string> key;
  std::optional<std::string> cert;

  static constexpr auto kFields = json::Fields(
      json::Field("token", &ProvisioningData::token),
      json::Field("parsed_token", &ProvisioningData::parsed_token).OmitEmpty(),
      json::Field("member_name", &ProvisioningData::member_name),
      json::Field("fetched_at", &ProvisioningData::fetched_at),
      json::Field("configs", &ProvisioningData::configs),
      json::Field("version", &ProvisioningData::version),
      json::Field("key", &ProvisioningData::key), json::Field("cert", &ProvisioningData::cert));
};

struct WizardProgress {
  std::optional<WizardCertificatesState> certificates;
  WizardComponentState component;
  std::optional<WizardUIState> ui_state;
  std::optional<json::Value> config_data;  // A ConfigEvaluationResponse.
  std::optional<std::map<std::string, ProvisioningData>> provisioning;  // By component key.
  std::optional<WizardRemoteAccessState> remote_access;
  std::optional<json::Value> validations;                    // Holds "resources" and "schema".
  std::optional<std::map<std::string, json::Value>> config;  // By parameter name.

  static constexpr auto kFields =
      json::Fields(json::Field("certificates", &WizardProgress::certificates),
                   json::Field("component", &WizardProgress::component),
                   json::Field("ui_state", &WizardProgress::ui_state),
                   json::Field("config_data", &WizardProgress::config_data),
                   json::Field("provisioning", &WizardProgress::provisioning),
                   json::Field("remote_access", &WizardProgress::remote_access).OmitEmpty(),
                   json::Field("validations", &WizardProgress::validations),
                   json::Field("config", &WizardProgress::config));
};

// A part of the saved progress that can be reset.
enum class WizardStateField : uint8_t {
  kComponent,
  kValidations,
  kConfig,
  kConfigData,
  kUiState,
  kAll
};

constexpr auto JsonNames(WizardStateField) {
  using enum WizardStateField;
  return json::Names<WizardStateField>({{kComponent, "component"},
                                        {kValidations, "validations"},
                                        {kConfig, "config"},
                                        {kConfigData, "config_data"},
                                        {kUiState, "ui_state"},
                                        {kAll, "all"}});
}

struct WizardStateResetRequest {
  std::vector<WizardStateField> fields;

  static constexpr auto kFields =
      json::Fields(json::Field("fields", &WizardStateResetRequest::fields));
};

}  // namespace tovak::tolvi
