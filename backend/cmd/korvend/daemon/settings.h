// Where the cloud is and how korvend identifies itself there. All is read anew for each call.

#pragma once

#include <string>

#include "backend/pkg/db/db.h"
#include "backend/pkg/packageclient/client.h"

namespace tovak::daemon {

// Stores LAUNCHER_BASE_DOMAIN, or else the default, unless a base domain is stored already.
Result<void> initializeBaseDomain(db::Database& db);
// The stored one, or the default.
std::string GetBaseDomain(db::Database& db);

// Both without a closing "/".
std::string getPackageServiceURL(db::Database& db);
std::string getApplianceUpdatePackageServiceURL(db::Database& db);
// For the first of them, over the outbound path.
packageclient::Client NewPackageClient(db::Database& db);

// The bare token: the stored one, else LAUNCHER_PACKAGE_SERVICE_TOKEN, else the empty text.
std::string PackageServiceToken(db::Database& db);

// A row of `managed_values`. One that is absent or cannot be read is empty.
std::string GetManagedValue(db::Database& db, std::string_view key);
Result<void> SetManagedValue(db::Database& db, std::string_view key, std::string_view value);

}  // namespace tovak::daemon
