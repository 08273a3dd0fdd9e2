/*
 * Converts the wizard's state into the progress record that is saved, and back. Each part has a
 * capture function and a restore function, which must agree on JSON names and on the key for
 * resource figures. Saving leaves out parts that hold nothing, and loading drops saved records
 * that don't parse rather than failing. On loading, the schema fills the mode and profile lists
 * before the saved choices are selected from them, and the certificate step is updated last.
 */
#include "tolvi/src/wizard/progress.h"

#include "tolvi/src/api/structs/value.h"
#include "tolvi/src/utils/arch.h"

namespace tovak::tolvi::wizard {
namespace {

using json::Member;
using json::Value;

// Files resource figures under the choice they were measured for. Missing parts stay empty but
// keep their dashes: package "a" with mode "b" and no profile gives "a-b-". Saving and loading
// must build the key from the same three fields, or the figures won't be found.
std::string resources_key(const WizardComponentState& saved) {
  return fmt::format("{}-{}-{}", saved.package.value_or(""), saved.installation_mode.value_or(""),
                     saved.selected_profile.value_or(""));
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  // An absent text doesn't equal "", so it passes through and stays absent.
  return text == "" ? std::nullopt : std::move(text);
}

template <typename T>
std::optional<T> read(const Value& value) {
  // The parse error is dropped: to the callers, a record that doesn't fit is the same as none.
  auto record = json::FromValueStrict<T>(value);
  return record ? std::optional(*std::move(record)) : std::nullopt;
}

WizardComponentState capture_component(const ComponentSelectionState& state) {
  WizardComponentState saved{.installation_mode = state.mode_name(),
                             .selected_profile = state.profile_name()};
  if (const ComponentInfo* card = state.components.current()) {
    saved.choice = saved.package = card->key;
  }
  if (state.metadata) {
    saved.version = state.metadata->version;
    saved.sha256 = state.metadata->sha256;
    saved.architecture = state.metadata->architecture;
    saved.docker_digest = state.metadata->docker_digest;
  }
  // The digest from the metadata takes precedence; the one seen during the download only fills the
  // gap.
  if (!saved.docker_digest && state.download_progress) {
    saved.docker_digest = state.download_progress->docker_digest;
  }
  // An empty list is saved as absent. The loop below has nothing to visit in that case, so it
  // doesn't touch the unset optional.
  if (!state.profiles.items.empty()) saved.profiles.emplace();
  for (const Profile& profile : state.profiles.items) {
    saved.profiles->push_back(to_json_value(profile));
  }
  return saved;
}

WizardCertificatesState capture_certificates(const CertificatesState& state) {
  WizardCertificatesState saved{.domain = state.domain,
                                .method = state.uploading() ? "upload" : "letsencrypt"};
  // With neither an accepted certificate nor a key there is only the domain and method to save.
  // Otherwise the pair goes under the current method alone, and certificate text that wasn't
  // accepted isn't saved.
  if (!state.accepted_certificate && state.key_input.text().empty()) return saved;
  (state.uploading() ? saved.upload : saved.letsencrypt) = WizardCertificatesUploadState{
      .cert = state.accepted_certificate,
      .key = non_empty(state.key_input.text()),
      .validated = state.validated,
      .validation = state.details.transform(to_json_value<CertificateDetails>)};
  return saved;
}

std::optional<WizardRemoteAccessState> capture_remote_access(const RemoteAccessState& state) {
  // Left out only if nothing at all is known. An unregistered machine that has a launcher id is
  // still saved, with enabled set to false.
  if (state.status == RemoteAccessStatus::kUnregistered && !state.launcher_id &&
      !state.tenant_domain) {
    return std::nullopt;
  }
  return WizardRemoteAccessState{.completed = state.registered(),
                                 .enabled = state.registered(),
                                 .launcher_id = state.launcher_id,
                                 .tenant_domain = state.tenant_domain};
}

Value capture_schema(const ComponentSchema& schema) {
  Value saved = {{"validated", true}};
  // Writes a table twice: its names as an array and its records as an object. A single mode "a"
  // gives modes ["a"] and modes_data {"a": ...}. Loading reads only the records.
  const auto add_table = [&](const char* names, const char* records, const auto& table) {
    if (!table) return;
    saved[records] = to_json_value(*table);
    saved[names] = Value::array();
    for (const auto& entry : *table) saved[names].push_back(entry.first);
  };
  add_table("modes", "modes_data", schema.install_modes);
  add_table("profiles", "profiles_data", schema.profiles);
  if (schema.version) saved["schema_version"] = *schema.version;
  if (schema.parameters) saved["parameters"] = *schema.parameters;
  return saved;
}

// Sorted throughout, the schema's parameters as read among them.
std::optional<Value> capture_validations(const ComponentSelectionState& state,
                                         const WizardComponentState& choice) {
  // Stays null until a key is assigned, which is how the check below tells that there was neither
  // a resource check nor a schema.
  Value saved;
  if (state.resources) saved["resources"][resources_key(choice)] = to_json_value(*state.resources);
  if (state.schema) saved["schema"] = capture_schema(*state.schema);
  if (saved.is_null()) return std::nullopt;
  return json::Sorted(std::move(saved));
}

// None unless at least one entry reads.
template <typename T>
std::optional<std::map<std::string, T>> read_table(const Value& saved) {
  if (!saved.is_object()) return std::nullopt;
  std::map<std::string, T> table;
  for (const auto& [name, entry] : saved.items()) {
    // An entry that can't be read is skipped, and the rest of the table is kept.
    if (auto record = read<T>(entry)) table[name] = *std::move(record);
  }
  return table.empty() ? std::nullopt : std::optional(std::move(table));
}

void restore_schema(ComponentSelectionState& state, const Value& saved,
                    const WizardComponentState& choice) {
  ComponentSchema& schema = state.schema.emplace(
      ComponentSchema{.component = choice.package,
                      .version = json::AsString(Member(saved, "schema_version")),
                      .install_modes = read_table<InstallMode>(Member(saved, "modes_data")),
                      .profiles = read_table<Profile>(Member(saved, "profiles_data"))});
  if (const Value& list = Member(saved, "parameters"); list.is_array()) {
    schema.parameters.emplace(list.begin(), list.end());
  }
  // Fills the lists the user picks from. The saved mode and profile can be selected only after
  // this.
  if (schema.install_modes) state.modes.items = named_entries(*schema.install_modes);
  if (schema.profiles) state.profiles.items = named_entries(*schema.profiles);

  // Without both version and checksum the package can't be identified, so the schema is restored
  // but the download isn't marked as complete.
  if (!choice.version || !choice.sha256) return;
  state.metadata = {.component = choice.package.value_or(""),
                    .version = *choice.version,
                    .architecture = validate_architecture(choice.architecture.value_or("aarch64")),
                    .sha256 = *choice.sha256,
                    .cached = true,
                    .docker_digest = choice.docker_digest};
  state.download_complete = true;
}

// korvend keeps the figures of a check but not its verdicts.
void restore_resources(ComponentSelectionState& state, const Value& saved) {
  auto result = parse_resource_validation(saved);
  if (!result) return;
  // Starts as true and is cleared by the first resource that falls short.
  result->all_sufficient = true;
  const auto judge = [&](auto& resource) {
    // Having exactly the required amount is enough: 8 of 8 passes, 7 of 8 doesn't and clears
    // all_sufficient too.
    resource.sufficient = resource.available >= resource.required;
    result->all_sufficient &= resource.sufficient;
  };
  judge(result->cpu);
  judge(result->memory);
  judge(result->disk);
  state.resources = std::move(result);
}

void restore_profile(ComponentSelectionState& state, const WizardComponentState& saved) {
  // The profiles from the schema take precedence; the saved list is used only if the schema
  // supplied none.
  if (state.profiles.items.empty() && saved.profiles) {
    for (const Value& entry : *saved.profiles) {
      if (auto profile = read<Profile>(entry)) state.profiles.items.push_back(*std::move(profile));
    }
  }
  // The mode's own target profile is the last resort, used if the saved profile can't be selected
  // and no other is current.
  if (!state.select_profile(saved.selected_profile) && !state.profiles.current()) {
    state.select_profile(state.get_mode_target_profile());
  }
}

void restore_component(ComponentSelectionState& state, const WizardProgress& progress) {
  const WizardComponentState& saved = progress.component;
  // The component list may not have been loaded yet. The package is then kept as pending, since
  // there is nothing to select it from.
  if (saved.package && state.components.items.empty()) state.pending_component = saved.package;
  state.select_component(saved.package);

  const Value validations = progress.validations.value_or(nullptr);
  if (const Value& schema = Member(validations, "schema"); !schema.is_null()) {
    restore_schema(state, schema, saved);
  }
  // The key comes from the saved choice, so figures stored for another package, mode or profile
  // aren't picked up.
  restore_resources(state, Member(Member(validations, "resources"), resources_key(saved)));
  // Selected after the schema has filled the list and before the profile, whose fallback depends
  // on the mode.
  state.modes.select_first([&](const auto& mode) { return mode.name == saved.installation_mode; });
  restore_profile(state, saved);

  if (!progress.provisioning) return;
  state.provisioning = *progress.provisioning;
  // Provisioning counts as fetched only if there is an entry for the saved package and the
  // provisioned mode was chosen. Otherwise the data is restored but the phase stays as it was.
  if (state.provisioning.contains(saved.package.value_or("")) &&
      saved.installation_mode == kProvisionedMode) {
    state.provisioning_phase = ProvisioningPhase::kFetched;
  }
}

void restore_remote_access(RemoteAccessState& state, const WizardRemoteAccessState& saved) {
  // Restoring only adds. A saved false or a missing field leaves the current value alone.
  if (saved.enabled == true) state.status = RemoteAccessStatus::kRegistered;
  if (saved.launcher_id) state.launcher_id = saved.launcher_id;
  if (saved.tenant_domain) state.tenant_domain = saved.tenant_domain;
}

// The web console keeps the same facts one level down, under names of its own.
std::optional<CertificateDetails> read_details(const Value& saved) {
  // A boolean "valid" marks the console's form; anything else is read as the form written by
  // capture_certificates.
  if (!Member(saved, "valid").is_boolean()) return read<CertificateDetails>(saved);
  const Value& details = Member(saved, "details");
  if (!details.is_object()) return std::nullopt;
  return read<CertificateDetails>({{"subject", Member(details, "subject")},
                                   {"issuer", Member(details, "issuer")},
                                   {"valid_from", Member(details, "validFrom")},
                                   {"valid_until", Member(details, "validUntil")},
                                   {"days_remaining", Member(details, "daysRemaining")}});
}

void restore_certificates(CertificatesState& state, const WizardCertificatesState& saved) {
  state.domain = saved.domain;
  // With a missing or unknown method, the domain is all that is restored.
  if (saved.method != "letsencrypt" && saved.method != "upload") return;
  const bool upload = saved.method == "upload";
  state.select(upload ? CertificateMethod::kUpload : CertificateMethod::kLetsEncrypt);

  const auto& pair = upload ? saved.upload : saved.letsencrypt;
  if (!pair) return;
  // An empty certificate isn't taken as accepted, though its text still goes into the input.
  state.accepted_certificate = non_empty(pair->cert);
  if (pair->cert) state.certificate_input.set_text(*pair->cert);
  if (pair->key) state.key_input.set_text(*pair->key);
  // A pair saved without this flag counts as not validated.
  state.validated = pair->validated.value_or(false);
  state.details = pair->validation.and_then(read_details);
}

void restore_form(ConfigurationState& form, const WizardProgress& progress) {
  auto evaluation = progress.config_data.and_then(read<ConfigEvaluationResponse>);
  // Values alone make no form, and an empty form would pass for a valid one.
  if (!evaluation) return;
  form.load_from_evaluation(*evaluation);
  // Saved values go on top of those from the evaluation, and validation runs last so that it
  // judges the values the user will see.
  if (progress.config) form.apply_config_values(*progress.config);
  form.validate_all();
}

}  // namespace

WizardProgress get_wizard_progress(const TovakWizardState& state) {
  WizardProgress progress{
      .certificates = capture_certificates(state.certificates),
      .component = capture_component(state.component),
      .ui_state = WizardUIState{state.certificates_step, /*show_remote_access_step=*/true},
      .config_data = state.configuration.evaluation,
      .remote_access = capture_remote_access(state.remote_access)};
  // Filled in afterwards because the resource key is built from the component record just
  // captured.
  progress.validations = capture_validations(state.component, progress.component);
  if (!state.component.provisioning.empty()) progress.provisioning = state.component.provisioning;
  if (auto values = state.configuration.values(); !values.empty()) {
    progress.config = std::move(values);
  }
  return progress;
}

void load_wizard_progress(TovakWizardState& state, const WizardProgress& progress) {
  restore_component(state.component, progress);
  if (progress.remote_access) restore_remote_access(state.remote_access, *progress.remote_access);
  if (progress.certificates) restore_certificates(state.certificates, *progress.certificates);
  restore_form(state.configuration, progress);
  // The step is worked out from the restored state; the one saved in ui_state isn't read here.
  state.update_certificates_step();
}

}  // namespace tovak::tolvi::wizard
