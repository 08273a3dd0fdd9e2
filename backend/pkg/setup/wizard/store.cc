/*
 * Turns the wizard's record into rows of JSON, one for each top-level key, and back. A read joins
 * the wanted rows into one text and parses it. The narrower updates all pass through
 * UpdateWizardProgress, which reads some parts, edits them and writes them back in one
 * transaction; SaveWizardProgress and MergeWizardProgress write the record at large. As long as
 * the older whole text is not empty it takes precedence over the rows, so every change empties it
 * in the same transaction in which it writes them.
 */
#include "backend/pkg/setup/wizard/store.h"

#include <algorithm>

#include "backend/pkg/launcherlog/launcherlog.h"

namespace tovak::setup {
namespace {

// Where older builds kept the whole record as one text.
constexpr char kWholeKey[] = "wizard_progress";

// These have to equal the keys in WizardProgress::kFields. A mismatch would raise no error: the
// part would read as empty, and changes to it would not be stored.
constexpr std::string_view kComponent = "component";
constexpr std::string_view kConfig = "config";
constexpr std::string_view kCertificates = "certificates";
constexpr std::string_view kProvisioning = "provisioning";

void normalize(json::Value& value) { value = json::Normalized(std::move(value)); }

// Covers each json::Value in the record; typed fields need no such step. A new free-form field has
// to be added here, or its numbers would come back in another form than the rest.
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

Result<WizardProgress> parse(std::string_view text) {
  if (text.empty()) return WizardProgress();
  auto progress = TRY(json::Read<WizardProgress>(text));
  normalizeFreeValues(progress);
  return progress;
}

// The key is blanked and not removed once the record is taken apart, so an empty value counts as
// no record.
Result<bool> keptWhole(db::Database& db) { return TRY(db.StateValueSize(kWholeKey)) > 0; }

// The named parts, or all of them when none are named, as the text of one record.
Result<std::string> storedText(db::Database& db, const ProgressParts& parts) {
  // A whole record cannot be read by parts, so the caller may get more than it named.
  if (TRY(keptWhole(db))) return db.GetStateValue(kWholeKey);
  sqlite::Params names(parts.begin(), parts.end());
  const std::string sql = fmt::format(
      "SELECT part, value FROM wizard_progress_parts{}",
      parts.empty() ? "" : fmt::format(" WHERE part IN ({})", sqlite::Placeholders(parts.size())));
  // The values are JSON already and go in unchanged; only the part's name needs quoting. With no
  // rows the text ends as "{}", which parses to an empty record.
  std::string text = "{";
  TRY(db.GetDB().ForEach(Context(), sql, names, [&](const sqlite::Row& row) -> Result<void> {
    if (text.size() > 1) text += ',';
    text += json::Dump(json::Value(row.Text(0)));
    text += ':';
    text += row.Text(1);
    return {};
  }));
  return text + "}";
}

Failure unreadable(const Error& error) { return Fail(error.Mark(kErrProgressUnreadable)); }

// Does not take hold of the store itself, as its callers already run inside a transaction.
Result<WizardProgress> read(db::Database& db, const ProgressParts& parts) {
  auto text = storedText(db, parts);
  if (!text) return unreadable(text.error());
  auto progress = parse(*text);
  if (!progress) return unreadable(progress.error());
  return progress;
}

// Holds the store only while it reads the text: parsing a record of megabytes may take a while.
Result<WizardProgress> readAlone(const Context& ctx, db::Database& db, const ProgressParts& parts) {
  std::string text;
  const auto held = db.GetDB().Hold(ctx, [&]() -> Result<void> {
    text = TRY(storedText(db, parts));
    return {};
  });
  // This covers a failure to get hold of the store, such as `ctx` ending during the wait, as well
  // as a failed query.
  if (!held) return unreadable(held.error());
  auto progress = parse(text);
  if (!progress) return unreadable(progress.error());
  return progress;
}

bool named(const ProgressParts& parts, std::string_view part) {
  return std::ranges::find(parts, part) != parts.end();
}

// Stores the named parts of `progress` in place of the stored ones, or every part but those
// `kept` when none are named. A part that is empty is not stored.
Result<void> writeParts(db::Database& db, const WizardProgress& progress,
                        const ProgressParts& parts, const ProgressParts& kept = {}) {
  sqlite::Connection& sql = db.GetDB();
  // Needs a name of its own, because `present` below holds views of its keys.
  const json::Value whole = json::ToValue(progress);
  ProgressParts present = kept;
  for (const auto& [part, value] : whole.items()) {
    // Note that `kept` protects a row from deletion only, not from being overwritten: a kept part
    // that `progress` still holds is written like the others. The caller has to empty it first.
    if (!parts.empty() && !named(parts, part)) continue;
    present.push_back(part);
    TRY(sql.Exec(R"(
        INSERT INTO wizard_progress_parts (part, value) VALUES (?, ?)
        ON CONFLICT (part) DO UPDATE SET value = excluded.value)",
                 {part, json::Dump(value)}));
  }
  if (parts.empty()) {
    // Whatever was neither written nor kept is gone from the record. The list is not empty here,
    // since the component and the validations are written even when they hold nothing.
    TRY(sql.Exec(fmt::format("DELETE FROM wizard_progress_parts WHERE part NOT IN ({})",
                             sqlite::Placeholders(present.size())),
                 sqlite::Params(present.begin(), present.end())));
    return {};
  }
  for (std::string_view part : parts) {
    // A named part that came out empty has no key in the JSON, so the loop above skipped it and
    // its old row would otherwise live on. Clearing the last config value, for example, deletes
    // the "config" row.
    if (!named(present, part)) {
      TRY(sql.Exec("DELETE FROM wizard_progress_parts WHERE part = ?", {part}));
    }
  }
  return {};
}

// Takes apart a record that an older build kept whole, before a change to some of its parts.
Result<void> takeApart(db::Database& db) {
  if (!TRY(keptWhole(db))) return {};
  // If the old text cannot be read, this returns before anything is changed. Naming no parts below
  // also removes stray rows, and the old text is blanked last; the caller's transaction makes the
  // steps one.
  const auto whole = TRY(read(db, {}));
  TRY(writeParts(db, whole, {}));
  return db.SetStateValue(kWholeKey, "");
}

void audit(db::Database& db, const WizardComponentState& component) {
  const std::string details = fmt::format("package={} version={} mode={}", component.package,
                                          component.version, component.installation_mode);
  auto audited = db.LogAudit("save_wizard_progress", component.package, "", component.version,
                             details, "wizard");
  // A failed audit only warns, so it does not undo the save.
  if (!audited) launcherlog::Warn("failed to audit-log wizard progress save: {}", audited.error());
}

// At DEBUG only, as it reads the whole record, which the save itself need not.
void logSaved(db::Database& db) {
  if (launcherlog::GetMinLevel() > launcherlog::Level::kDebug) return;
  const auto saved = read(db, {});
  if (!saved) return;
  const WizardProgress& progress = *saved;
  // Takes either optional certificate and wants both halves filled.
  auto complete = [](const auto& data) {
    return data && !data->cert.empty() && !data->key.empty();
  };
  const WizardComponentState& component = progress.component;
  const auto certificates = progress.certificates.value_or(CertificatesState());
  // Looks only at the chosen component, while hasProvisioning is true for a plan of any. The line
  // can thus say true beside 0 settings.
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

Result<WizardProgress> GetWizardProgress(const Context& ctx, db::Database& db) {
  return readAlone(ctx, db, {});
}

Result<size_t> WizardProgressSize(const Context& ctx, db::Database& db) {
  size_t size = 0;
  TRY(db.GetDB().Hold(ctx, [&]() -> Result<void> {
    if (TRY(keptWhole(db))) {
      size = TRY(db.StateValueSize(kWholeKey));
      return {};
    }
    // Each part adds its quoted key and a colon, and all but one a comma, to the braces.
    const auto row = TRY(db.GetDB().QueryRow(
        "SELECT coalesce(sum(length(CAST(value AS BLOB)) + length(part) + 4) + 1, 0) "
        "FROM wizard_progress_parts"));
    // A part "config" holding {"a":1} gives 7 + 6 + 4 + 1 = 18, the length of {"config":{"a":1}}.
    // The cast to BLOB makes SQLite count bytes and not characters. With no rows the sum is NULL
    // and the result 0.
    size = static_cast<size_t>(std::max<int64_t>(row.Int(0), 0));
    return {};
  }));
  return size;
}

Result<WizardProgress> GetWizardChoice(const Context& ctx, db::Database& db) {
  // A record still kept whole comes back with all its parts, so just these two are passed on.
  auto read = TRY(readAlone(ctx, db, {kComponent, kProvisioning}));
  return WizardProgress{.component = std::move(read.component),
                        .provisioning = std::move(read.provisioning)};
}

Result<void> SaveWizardProgress(const Context& ctx, db::Database& db,
                                const WizardProgress& progress) {
  return db.GetDB().Transaction(ctx, [&]() -> Result<void> {
    // Left in place, the old text would hide the rows written next. Should the write fail, the
    // transaction brings it back.
    TRY(db.SetStateValue(kWholeKey, ""));
    TRY(writeParts(db, progress, {}));
    audit(db, progress.component);
    return {};
  });
}

Result<void> ClearWizardProgress(const Context& ctx, db::Database& db) {
  TRY(db.GetDB().Transaction(ctx, [&]() -> Result<void> {
    TRY(db.SetStateValue(kWholeKey, ""));
    TRY(db.GetDB().Exec("DELETE FROM wizard_progress_parts"));
    return {};
  }));
  // Comes after the transaction, so a clear that failed leaves no audit entry.
  auto audited =
      db.LogAudit("clear_wizard_progress", "", "", "", "wizard_progress cleared", "wizard");
  if (!audited) launcherlog::Warn("failed to audit-log wizard progress clear: {}", audited.error());
  return {};
}

Result<void> UpdateWizardProgress(const Context& ctx, db::Database& db, const ProgressParts& parts,
                                  const std::function<void(WizardProgress&)>& change) {
  ProgressParts read_parts = parts;
  // The audit row names the component.
  if (!named(read_parts, kComponent)) read_parts.push_back(kComponent);
  return db.GetDB().Transaction(ctx, [&]() -> Result<void> {
    TRY(takeApart(db));
    auto progress = TRY(read(db, read_parts));
    change(progress);
    // Writes `parts` and not `read_parts`, so an edit to the component is lost unless the caller
    // named it. The check matters: writeParts takes an empty list to mean the whole record and
    // would delete the parts that were not read.
    if (!parts.empty()) TRY(writeParts(db, progress, parts));
    audit(db, progress.component);
    return {};
  });
}

Result<void> MergeWizardProgress(const Context& ctx, db::Database& db, WizardProgress posted,
                                 const PostedProgressFilter& filter) {
  return db.GetDB().Transaction(ctx, [&]() -> Result<void> {
    // The join plans are never a console's to change, nor are the certificates when it does
    // not post them: those parts stay as they are stored, unread.
    ProgressParts kept = {kProvisioning};
    if (!posted.certificates) kept.push_back(kCertificates);
    ProgressParts seen = {kComponent};
    // Without a filter only the component is needed, for its digest.
    if (filter) {
      seen.push_back(kConfig);
      if (posted.certificates) seen.push_back(kCertificates);
    }
    const auto taken_apart = takeApart(db);
    // A failure to take the record apart joins a failure to read it, so both end in the
    // replacement below.
    auto stored = taken_apart ? read(db, seen) : Fail(taken_apart.error());
    if (!stored) {
      launcherlog::Error("getting existing wizard progress: {}", stored.error());
      // The unreadable text has to go, or it would hide the new rows. With nothing kept, the write
      // below also deletes the stored join plans, and the certificates if none were posted.
      TRY(db.SetStateValue(kWholeKey, ""));
      kept.clear();
      stored = WizardProgress();
    }
    // Done before the filter, so that it sees the digest that is about to be saved.
    if (posted.component.docker_digest.empty()) {
      posted.component.docker_digest = stored->component.docker_digest;
    }
    if (filter) filter(*stored, posted);
    // Has to follow the filter, which could have put plans back. Once empty, the part is missing
    // from the JSON, and the stored row stays because it is in `kept`.
    posted.provisioning.clear();
    // A post without certificates or ui_state leaves the stored certificates alone but deletes the
    // stored ui_state, as only the former is in `kept`.
    TRY(writeParts(db, posted, {}, kept));
    audit(db, posted.component);
    logSaved(db);
    return {};
  });
}

Result<void> UpdateComponentState(const Context& ctx, db::Database& db,
                                  WizardComponentState component) {
  return UpdateWizardProgress(ctx, db, {kComponent}, [&](WizardProgress& progress) {
    // The digest belongs to one package's image, so it is not carried over to another package.
    if (component.docker_digest.empty() && component.package == progress.component.package) {
      component.docker_digest = progress.component.docker_digest;
    }
    progress.component = std::move(component);
  });
}

Result<void> UpdateValidationResults(const Context& ctx, db::Database& db,
                                     const ValidationResults& validations) {
  return UpdateWizardProgress(ctx, db, {"validations"},
                              [&](WizardProgress& p) { p.validations = validations; });
}

Result<void> UpdateConfiguration(const Context& ctx, db::Database& db, const db::Parameters& config,
                                 const PostedProgressFilter& filter) {
  return UpdateWizardProgress(ctx, db, {kConfig}, [&](WizardProgress& progress) {
    // The filter needs the stored and the posted record side by side, hence the copy. Only the
    // config is taken from it afterwards; other edits by the filter are dropped.
    WizardProgress posted = progress;
    posted.config = config;
    if (filter) filter(progress, posted);
    progress.config = std::move(posted.config);
  });
}

Result<void> UpdateCertificates(const Context& ctx, db::Database& db,
                                const std::optional<CertificatesState>& certificates) {
  return UpdateWizardProgress(ctx, db, {kCertificates},
                              [&](WizardProgress& p) { p.certificates = certificates; });
}

Result<void> UpdateRemoteAccess(const Context& ctx, db::Database& db,
                                const std::optional<RemoteAccessState>& remote_access) {
  return UpdateWizardProgress(ctx, db, {"remote_access"},
                              [&](WizardProgress& p) { p.remote_access = remote_access; });
}

Result<void> UpdateProvisioning(const Context& ctx, db::Database& db, const std::string& component,
                                const ProvisioningData& plan) {
  launcherlog::Info("[Provisioning] Saving provisioning data for {} (member: {}, {} settings)",
                    component, plan.member_name, plan.configs.size());
  // Replaces an earlier plan of this component and leaves those of others alone.
  auto saved = UpdateWizardProgress(ctx, db, {kProvisioning},
                                    [&](WizardProgress& p) { p.provisioning[component] = plan; });
  if (saved) {
    launcherlog::Info("[Provisioning] Successfully saved provisioning data for {}", component);
  } else if (saved.error().Is(kErrProgressUnreadable)) {
    launcherlog::Error("[Provisioning] Failed to get wizard progress: {}", saved.error());
  } else {
    launcherlog::Error("[Provisioning] Failed to save wizard progress: {}", saved.error());
  }
  return saved;
}

std::optional<ProvisioningData> GetProvisioningForComponent(const Context& ctx, db::Database& db,
                                                            const std::string& component) {
  auto progress = GetWizardChoice(ctx, db);
  return progress ? progress->GetProvisioningData(component) : std::nullopt;
}

Result<void> ClearProvisioning(const Context& ctx, db::Database& db) {
  // Can rely on the component, though it is not named here, because UpdateWizardProgress reads it
  // with every change.
  return UpdateWizardProgress(ctx, db, {kProvisioning},
                              [](WizardProgress& p) { p.provisioning.erase(p.component.package); });
}

Result<void> ClearProvisioningForComponent(const Context& ctx, db::Database& db,
                                           const std::string& component) {
  // Erasing an absent plan is no error. When the last plan goes, the map is empty and its row is
  // deleted.
  return UpdateWizardProgress(ctx, db, {kProvisioning},
                              [&](WizardProgress& p) { p.provisioning.erase(component); });
}

}  // namespace tovak::setup
