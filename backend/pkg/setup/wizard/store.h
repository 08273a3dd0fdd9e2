// The stored wizard progress. Each change is one transaction, so changes to different parts of the
// record never undo each other. Any thread may call these.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/wizard/progress.h"

namespace tovak::setup {

// Marks a failure to read the record, for callers that tell it from a failure to save.
inline constexpr ErrorKind kErrProgressUnreadable{"wizard progress unreadable"};

// Empty when nothing is stored. Numbers in free-form values come back as floating point.
Result<WizardProgress> GetWizardProgress(db::Database& db);
// The length of the saved progress's text, without reading it.
Result<size_t> WizardProgressSize(db::Database& db);
// The saved progress with only its chosen component and provisioning plans, which the store takes
// out of the text itself: the whole may be megabytes, and these are asked for often.
Result<WizardProgress> GetWizardChoice(db::Database& db);
Result<void> SaveWizardProgress(db::Database& db, const WizardProgress& progress);
Result<void> ClearWizardProgress(db::Database& db);

// Reads, changes and saves. `change` runs under the store's lock.
Result<void> UpdateWizardProgress(db::Database& db,
                                  const std::function<void(WizardProgress&)>& change);

// Changes what a console posted in the light of the stored record, under the store's lock.
using PostedProgressFilter =
    std::function<void(const WizardProgress& stored, WizardProgress& posted)>;

// Saves a whole record from a console, which has no say in the join plans and need not repeat the
// certificates or the image digest. A stored record that cannot be read is replaced.
Result<void> MergeWizardProgress(db::Database& db, WizardProgress posted,
                                 const PostedProgressFilter& filter = {});

// The stored image digest stays when `component` has none and names the same package.
Result<void> UpdateComponentState(db::Database& db, WizardComponentState component);
Result<void> UpdateValidationResults(db::Database& db, const ValidationResults& validations);
// `filter` sees a record with `config` in place of the stored one.
Result<void> UpdateConfiguration(db::Database& db, const db::Parameters& config,
                                 const PostedProgressFilter& filter = {});
Result<void> UpdateCertificates(db::Database& db,
                                const std::optional<CertificatesState>& certificates);
Result<void> UpdateRemoteAccess(db::Database& db,
                                const std::optional<RemoteAccessState>& remote_access);

Result<void> UpdateProvisioning(db::Database& db, const std::string& component,
                                const ProvisioningData& plan);
// None also when the record cannot be read.
std::optional<ProvisioningData> GetProvisioningForComponent(db::Database& db,
                                                            const std::string& component);
// Forgets the plan of the chosen component only.
Result<void> ClearProvisioning(db::Database& db);
Result<void> ClearProvisioningForComponent(db::Database& db, const std::string& component);

}  // namespace tovak::setup
