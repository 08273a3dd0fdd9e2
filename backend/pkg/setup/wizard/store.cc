#include "backend/pkg/setup/wizard/store.h"

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::setup {
namespace {

constexpr char kProgressKey[] = "wizard_progress";

void normalize(json::Value& value) { value = json::Normalized(std::move(value)); }

void normalizeFreeValues(WizardProgress& progress) {
  for (json::Value& profile : progress.component.profiles) normalize(profile);
  for (auto& [name, value] : progress.config) normalize(value);
  normalize(progress.config_data);
  if (auto& schema = progress.validations.schema) {
    for (auto* value : {&schema->modes_data, &schema->profiles_data, &schema->parameters}) {
      normalize(*value);
    }
  }
  if (auto& certificates = progress.certificates) {
    if (certificates->letsencrypt) normalize(certificates->letsencrypt->validation);
    if (certificates->upload) normalize(certificates->upload->validation);
  }
}

Result<WizardProgress> read(db::Database& db) {
  const std::string stored = TRY(db.GetStateValue(kProgressKey));
  if (stored.empty()) return WizardProgress();
  auto progress = TRY(json::Read<WizardProgress>(stored));
  normalizeFreeValues(progress);
  return progress;
}

void logSaving(const WizardProgress& progress) {
  auto complete = [](const auto& data) {
    return data && !data->cert.empty() && !data->key.empty();
  };
  const WizardComponentState& component = progress.component;
  const auto certificates = progress.certificates.value_or(CertificatesState());
  const auto plan = progress.GetProvisioningData();
  launcherlog::Debug(
      "[Wizard State] Saving: component={}, mode={}, profile={}, version={}, docker_digest={}, "
      "profiles={}, hasResourceValidation={}, certMethod={}, certDomain={}, hasLetsEncrypt={}, "
      "hasUpload={}, hasProvisioning={}, provisioningConfigs={}",
      component.package, component.installation_mode, component.selected_profile, component.version,
      component.docker_digest, component.profiles.size(), !progress.validations.resources.empty(),
      certificates.method, certificates.domain, complete(certificates.letsencrypt),
      complete(certificates.upload), !progress.provisioning.empty(),
      plan ? plan->configs.size() : 0);
}

}  // namespace

Result<WizardProgress> GetWizardProgress(db::Database& db) {
  auto progress = read(db);
  if (!progress) return Fail(progress.error().Mark(kErrProgressUnreadable));
  return progress;
}

Result<size_t> WizardProgressSize(db::Database& db) { return db.StateValueSize(kProgressKey); }

Result<WizardProgress> GetWizardChoice(db::Database& db) {
  auto row = TRY(db.GetDB().FindRow(R"(
      SELECT json_object('component', json(json_extract(value, '$.component')),
                         'provisioning', json(json_extract(value, '$.provisioning')))
      FROM launcher_state WHERE key = ? AND value != '')",
                                    {kProgressKey}));
  if (!row) return WizardProgress();
  auto choice = TRY(json::Read<WizardProgress>(row->Text(0)));
  for (json::Value& profile : choice.component.profiles) normalize(profile);
  return choice;
}

Result<void> SaveWizardProgress(db::Database& db, const WizardProgress& progress) {
  TRY(db.SetStateValue(kProgressKey, json::Write(progress)));
  const WizardComponentState& component = progress.component;
  const std::string details = fmt::format("package={} version={} mode={}", component.package,
                                          component.version, component.installation_mode);
  auto audited = db.LogAudit("save_wizard_progress", component.package, "", component.version,
                             details, "wizard");
  if (!audited) launcherlog::Warn("failed to audit-log wizard progress save: {}", audited.error());
  return {};
}

Result<void> ClearWizardProgress(db::Database& db) {
  TRY(db.SetStateValue(kProgressKey, ""));
  auto audited =
      db.LogAudit("clear_wizard_progress", "", "", "", "wizard_progress cleared", "wizard");
  if (!audited) launcherlog::Warn("failed to audit-log wizard progress clear: {}", audited.error());
  return {};
}

Result<void> UpdateWizardProgress(db::Database& db,
                                  const std::function<void(WizardProgress&)>& change) {
  return db.GetDB().Transaction([&]() -> Result<void> {
    auto progress = TRY(GetWizardProgress(db));
    change(progress);
    return SaveWizardProgress(db, progress);
  });
}

Result<void> MergeWizardProgress(db::Database& db, WizardProgress posted,
                                 const PostedProgressFilter& filter) {
  return db.GetDB().Transaction([&] {
    auto stored = GetWizardProgress(db);
    if (!stored) {
      launcherlog::Error("getting existing wizard progress: {}", stored.error());
      stored = WizardProgress();
    }
    posted.provisioning = stored->provisioning;
    if (!posted.certificates) posted.certificates = stored->certificates;
    if (posted.component.docker_digest.empty()) {
      posted.component.docker_digest = stored->component.docker_digest;
    }
    if (filter) filter(*stored, posted);
    logSaving(posted);
    return SaveWizardProgress(db, posted);
  });
}

Result<void> UpdateComponentState(db::Database& db, WizardComponentState component) {
  return UpdateWizardProgress(db, [&](WizardProgress& progress) {
    if (component.docker_digest.empty() && component.package == progress.component.package) {
      component.docker_digest = progress.component.docker_digest;
    }
    progress.component = std::move(component);
  });
}

Result<void> UpdateValidationResults(db::Database& db, const ValidationResults& validations) {
  return UpdateWizardProgress(db, [&](WizardProgress& p) { p.validations = validations; });
}

Result<void> UpdateConfiguration(db::Database& db, const db::Parameters& config,
                                 const PostedProgressFilter& filter) {
  return UpdateWizardProgress(db, [&](WizardProgress& progress) {
    WizardProgress posted = progress;
    posted.config = config;
    if (filter) filter(progress, posted);
    progress.config = std::move(posted.config);
  });
}

Result<void> UpdateCertificates(db::Database& db,
                                const std::optional<CertificatesState>& certificates) {
  return UpdateWizardProgress(db, [&](WizardProgress& p) { p.certificates = certificates; });
}

Result<void> UpdateRemoteAccess(db::Database& db,
                                const std::optional<RemoteAccessState>& remote_access) {
  return UpdateWizardProgress(db, [&](WizardProgress& p) { p.remote_access = remote_access; });
}

Result<void> UpdateProvisioning(db::Database& db, const std::string& component,
                                const ProvisioningData& plan) {
  launcherlog::Info("[Provisioning] Saving provisioning data for {} (member: {}, {} settings)",
                    component, plan.member_name, plan.configs.size());
  auto saved =
      UpdateWizardProgress(db, [&](WizardProgress& p) { p.provisioning[component] = plan; });
  if (saved) {
    launcherlog::Info("[Provisioning] Successfully saved provisioning data for {}", component);
  } else if (saved.error().Is(kErrProgressUnreadable)) {
    launcherlog::Error("[Provisioning] Failed to get wizard progress: {}", saved.error());
  } else {
    launcherlog::Error("[Provisioning] Failed to save wizard progress: {}", saved.error());
  }
  return saved;
}

std::optional<ProvisioningData> GetProvisioningForComponent(db::Database& db,
                                                            const std::string& component) {
  auto progress = GetWizardProgress(db);
  return progress ? progress->GetProvisioningData(component) : std::nullopt;
}

Result<void> ClearProvisioning(db::Database& db) {
  return UpdateWizardProgress(db,
                              [](WizardProgress& p) { p.provisioning.erase(p.component.package); });
}

Result<void> ClearProvisioningForComponent(db::Database& db, const std::string& component) {
  return UpdateWizardProgress(db, [&](WizardProgress& p) { p.provisioning.erase(component); });
}

}  // namespace tovak::setup
