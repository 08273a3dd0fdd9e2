// The product wizard's progress. It is kept on the server so that an operator can leave and come
// back, in either console, and it outlives the installation: upgrades still read its join plans.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace tovak::setup {

// Stands for a secret in what the routes show. Posted back, it means "the secret as it is".
inline constexpr char kMask[] = "****";

// The component that the wizard is set to. Every field is left out of the JSON when empty, so an
// untouched one is written as an empty object.
struct WizardComponentState {
  // While it is empty, GetProvisioningData() without a key finds no plan.
  std::string package;  // The component's key, which also keys its join plan.
  std::string choice;
  std::string version;
  std::string sha256;
  std::string installation_mode;
  std::string selected_profile;
  // Free-form, so the store normalizes each value after parsing.
  std::vector<json::Value> profiles;
  // An update may leave this empty without losing the stored digest: UpdateComponentState carries
  // it over as long as the package is the same.
  std::string docker_digest;

  static constexpr auto kFields = json::Fields(
      json::Field("package", &WizardComponentState::package).OmitEmpty(),
      json::Field("choice", &WizardComponentState::choice).OmitEmpty(),
      json::Field("version", &WizardComponentState::version).OmitEmpty(),
      json::Field("sha256", &WizardComponentState::sha256).OmitEmpty(),
      json::Field("installation_mode", &WizardComponentState::installation_mode).OmitEmpty(),
      json::Field("selected_profile", &WizardComponentState::selected_profile).OmitEmpty(),
      json::Field("profiles", &WizardComponentState::profiles).OmitEmpty(),
      json::Field("docker_digest", &WizardComponentState::docker_digest).OmitEmpty());
};

// Both `verified` and its time are written even when unset, so the time means something only once
// `verified` is true.
struct PackageValidation {
  bool verified = false;
  Time verified_at;
  std::string download_url;

  static constexpr auto kFields =
      json::Fields(json::Field("verified", &PackageValidation::verified),
                   json::Field("verified_at", &PackageValidation::verified_at),
                   json::Field("download_url", &PackageValidation::download_url).OmitEmpty());
};

struct SchemaValidation {
  bool validated = false;
  Time validated_at;
  std::string schema_version;
  std::vector<std::string> modes;
  std::vector<std::string> profiles;
  // These three have no fixed shape. The store normalizes them by name after parsing, so another
  // free-form field needs a line in its normalizeFreeValues too.
  json::Value modes_data;
  json::Value profiles_data;
  json::Value parameters;

  static constexpr auto kFields =
      json::Fields(json::Field("validated", &SchemaValidation::validated),
                   json::Field("validated_at", &SchemaValidation::validated_at),
                   json::Field("schema_version", &SchemaValidation::schema_version).OmitEmpty(),
                   json::Field("modes", &SchemaValidation::modes).OmitEmpty(),
                   json::Field("profiles", &SchemaValidation::profiles).OmitEmpty(),
                   json::Field("modes_data", &SchemaValidation::modes_data).OmitEmpty(),
                   json::Field("profiles_data", &SchemaValidation::profiles_data).OmitEmpty(),
                   json::Field("parameters", &SchemaValidation::parameters).OmitEmpty());
};

// In cores or megabytes.
struct ResourceCheck {
  int64_t required = 0;
  int64_t available = 0;
  // Stored as given and not worked out from the two amounts, so whoever writes one of the three
  // has to keep the others in step.
  bool met = false;

  static constexpr auto kFields = json::Fields(json::Field("required", &ResourceCheck::required),
                                               json::Field("available", &ResourceCheck::available),
                                               json::Field("met", &ResourceCheck::met));
};

struct ResourcesValidation {
  bool validated = false;
  Time validated_at;
  ResourceCheck cpu;
  ResourceCheck memory;
  ResourceCheck disk;
  // Separate from `validated` and from the `met` of each resource; nothing in this type derives it
  // from them.
  bool passed = false;

  static constexpr auto kFields =
      json::Fields(json::Field("validated", &ResourcesValidation::validated),
                   json::Field("validated_at", &ResourcesValidation::validated_at),
                   json::Field("cpu", &ResourcesValidation::cpu),
                   json::Field("memory", &ResourcesValidation::memory),
                   json::Field("disk", &ResourcesValidation::disk),
                   json::Field("passed", &ResourcesValidation::passed));
};

// UpdateValidationResults replaces this as a unit. A caller that means to record one check has to
// pass the others along, or they are dropped from the stored record.
struct ValidationResults {
  std::optional<PackageValidation> package;
  std::optional<SchemaValidation> schema;
  std::map<std::string, ResourcesValidation> resources;  // The consoles choose the keys.

  static constexpr auto kFields =
      json::Fields(json::Field("package", &ValidationResults::package).OmitEmpty(),
                   json::Field("schema", &ValidationResults::schema).OmitEmpty(),
                   json::Field("resources", &ValidationResults::resources).OmitEmpty());
};

// The optional around this may be set while `cert` or `key` is still empty, so its presence alone
// does not mean a usable pair. The store's debug log counts a certificate only when both are
// filled.
struct CertificateData {
  std::string cert;
  std::string key;
  bool validated = false;
  json::Value validation;

  static constexpr auto kFields = json::Fields(
      json::Field("cert", &CertificateData::cert), json::Field("key", &CertificateData::key),
      json::Field("validated", &CertificateData::validated),
      json::Field("validation", &CertificateData::validation).OmitEmpty());
};

// The two certificates have separate places, so a change of `method` does not by itself discard
// the one held for the other method.
struct CertificatesState {
  std::string method;  // "letsencrypt" or "upload"; the consoles also write others.
  std::string domain;
  std::optional<CertificateData> letsencrypt;
  std::optional<CertificateData> upload;

  static constexpr auto kFields =
      json::Fields(json::Field("method", &CertificatesState::method),
                   json::Field("domain", &CertificatesState::domain),
                   json::Field("letsencrypt", &CertificatesState::letsencrypt).OmitEmpty(),
                   json::Field("upload", &CertificatesState::upload).OmitEmpty());
};

// A cluster's join plan. The token, its plan id and the key are secrets.
struct ProvisioningData {
  // Masked() cuts this at "@" and shows only what stands before it. A token of another form is
  // hidden whole.
  std::string token;
  // The plan id stands here as well as in the token, so Masked() has to hide it in both places.
  std::map<std::string, std::string> parsed_token;  // "tenant" and "plan_id".
  std::string member_name;
  std::string cert;
  std::string key;
  std::map<std::string, std::string> configs;
  std::string version;
  std::string docker_digest;
  Time fetched_at;

  // As it may be shown: without the key, and with no more of the token than its tenant.
  ProvisioningData Masked() const;

  // An empty `configs` is written as null and not left out, so its key is present in the JSON
  // either way.
  static constexpr auto kFields = json::Fields(
      json::Field("token", &ProvisioningData::token),
      json::Field("parsed_token", &ProvisioningData::parsed_token).OmitEmpty(),
      json::Field("member_name", &ProvisioningData::member_name),
      json::Field("cert", &ProvisioningData::cert), json::Field("key", &ProvisioningData::key),
      json::Field("configs", &ProvisioningData::configs).NullIfEmpty(),
      json::Field("version", &ProvisioningData::version).OmitEmpty(),
      json::Field("docker_digest", &ProvisioningData::docker_digest).OmitEmpty(),
      json::Field("fetched_at", &ProvisioningData::fetched_at));
};

// The two flags are independent: `completed` with `enabled` false differs from a step that nobody
// has finished.
struct RemoteAccessState {
  bool completed = false;
  bool enabled = false;
  std::string launcher_id;
  std::string tenant_domain;
  Time completed_at;

  static constexpr auto kFields =
      json::Fields(json::Field("completed", &RemoteAccessState::completed),
                   json::Field("enabled", &RemoteAccessState::enabled),
                   json::Field("launcher_id", &RemoteAccessState::launcher_id).OmitEmpty(),
                   json::Field("tenant_domain", &RemoteAccessState::tenant_domain).OmitEmpty(),
                   json::Field("completed_at", &RemoteAccessState::completed_at));
};

// The flag is written even when false, so a stored false can be told from a state that was never
// saved, which leaves the optional in WizardProgress empty.
struct UIState {
  bool show_remote_access_step = false;

  static constexpr auto kFields =
      json::Fields(json::Field("show_remote_access_step", &UIState::show_remote_access_step));
};

// Each top-level key of this record is also the name of a row in the store. A renamed key would no
// longer match the rows already stored, nor the part names that the store's functions pass.
struct WizardProgress {
  WizardComponentState component;
  ValidationResults validations;
  std::map<std::string, json::Value> config;  // What the operator entered, by parameter name.
  json::Value config_data;                    // The consoles' own; never read here.
  std::optional<CertificatesState> certificates;
  // By component key, so the plan of one component survives while another is chosen.
  std::map<std::string, ProvisioningData> provisioning;
  std::optional<RemoteAccessState> remote_access;
  std::optional<UIState> ui_state;

  // The join plan of the chosen component, or of the named one.
  std::optional<ProvisioningData> GetProvisioningData() const;
  std::optional<ProvisioningData> GetProvisioningData(const std::string& component_key) const;

  // The component and the validations are written even when empty; the other parts then vanish
  // from the JSON, which the store takes as the sign to delete their rows. A default record
  // becomes {"component":{},"validations":{}}.
  static constexpr auto kFields =
      json::Fields(json::Field("component", &WizardProgress::component),
                   json::Field("validations", &WizardProgress::validations),
                   json::Field("config", &WizardProgress::config).OmitEmpty(),
                   json::Field("config_data", &WizardProgress::config_data).OmitEmpty(),
                   json::Field("certificates", &WizardProgress::certificates).OmitEmpty(),
                   json::Field("provisioning", &WizardProgress::provisioning).OmitEmpty(),
                   json::Field("remote_access", &WizardProgress::remote_access).OmitEmpty(),
                   json::Field("ui_state", &WizardProgress::ui_state).OmitEmpty());
};

}  // namespace tovak::setup
