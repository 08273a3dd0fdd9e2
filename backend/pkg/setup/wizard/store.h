// The stored wizard progress. Each change is one transaction, so changes to different parts of the
// record never undo each other. Any thread may call these.
//
// The record is kept by its parts (its top-level keys), each in a row of its own, so that a change
// reads and writes only the parts that it names: a small save costs the same beside a record of
// megabytes. A record that an older build kept as one text is read as it is, and taken apart at the
// first change.
//
// Each call waits for the store until `ctx` ends, and then gives up with the context's error,
// having changed nothing; a change that has begun is made whole.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/pkg/db/db.h"
#include "backend/pkg/setup/wizard/progress.h"

namespace tovak::setup {

// Marks a failure to read the record, for callers that tell it from a failure to save.
inline constexpr ErrorKind kErrProgressUnreadable{"wizard progress unreadable"};

// Parts of the record, by their keys in its JSON.
using ProgressParts = std::vector<std::string_view>;

// Empty when nothing is stored. Numbers in free-form values come back as floating point.
Result<WizardProgress> GetWizardProgress(const Context& ctx, db::Database& db);
// The length of the saved progress's text, about, without reading it.
Result<size_t> WizardProgressSize(const Context& ctx, db::Database& db);
// The saved progress with only its chosen component and provisioning plans: the whole may be
// megabytes, and these are asked for often.
Result<WizardProgress> GetWizardChoice(const Context& ctx, db::Database& db);
// Stores `progress` whole in place of the stored record.
Result<void> SaveWizardProgress(const Context& ctx, db::Database& db,
                                const WizardProgress& progress);
Result<void> ClearWizardProgress(const Context& ctx, db::Database& db);

// Reads the named parts, lets `change` edit them and saves them; the other parts of the record are
// neither read nor changed. `change` runs under the store's lock. Naming none changes nothing, but
// the save is still audited.
Result<void> UpdateWizardProgress(const Context& ctx, db::Database& db, const ProgressParts& parts,
                                  const std::function<void(WizardProgress&)>& change);

// Changes what a console posted in the light of the stored record, under the store's lock. The
// stored record it sees has its component and config, and its certificates when some were posted.
using PostedProgressFilter =
    std::function<void(const WizardProgress& stored, WizardProgress& posted)>;

// Saves a whole record from a console, which has no say in the join plans and need not repeat the
// certificates or the image digest. A stored record that cannot be read is replaced.
Result<void> MergeWizardProgress(const Context& ctx, db::Database& db, WizardProgress posted,
                                 const PostedProgressFilter& filter = {});

// The stored image digest stays when `component` has none and names the same package.
Result<void> UpdateComponentState(const Context& ctx, db::Database& db,
                                  WizardComponentState component);
Result<void> UpdateValidationResults(const Context& ctx, db::Database& db,
                                     const ValidationResults& validations);
// `filter` sees a record with `config` in place of the stored one.
Result<void> UpdateConfiguration(const Context& ctx, db::Database& db, const db::Parameters& config,
                                 const PostedProgressFilter& filter = {});
Result<void> UpdateCertificates(const Context& ctx, db::Database& db,
                                const std::optional<CertificatesState>& certificates);
Result<void> UpdateRemoteAccess(const Context& ctx, db::Database& db,
                                const std::optional<RemoteAccessState>& remote_access);

Result<void> UpdateProvisioning(const Context& ctx, db::Database& db, const std::string& component,
                                const ProvisioningData& plan);
// None also when the record cannot be read.
std::optional<ProvisioningData> GetProvisioningForComponent(const Context& ctx, db::Database& db,
                                                            const std::string& component);
// Forgets the plan of the chosen component only.
Result<void> ClearProvisioning(const Context& ctx, db::Database& db);
Result<void> ClearProvisioningForComponent(const Context& ctx, db::Database& db,
                                           const std::string& component);

}  // namespace tovak::setup
