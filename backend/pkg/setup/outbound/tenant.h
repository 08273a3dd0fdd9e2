// The tenant that this appliance belongs to, and the certificate by which the tenant knows it.
// Nothing is cached, so a renewed certificate serves from the next handshake on.

#pragma once

#include <optional>
#include <string>

#include "backend/pkg/db/db.h"
#include "base/net/tls.h"

namespace tovak::setup {

// Stores LAUNCHER_TENANT_DOMAIN unless a tenant domain is stored already.
Result<void> SeedTenantDomain(db::Database& db);
// Without a leading "*.". Fails when there is none, which is a normal state: there is no default.
Result<std::string> ConfiguredTenantDomain(db::Database& db);

// The air-gapped update service, without a closing "/".
Result<std::string> UpdateServiceURL(db::Database& db);

bool hasRegistrationCertificate(db::Database& db);
// For a server that asks for a client certificate. None leaves the verdict to the server.
std::optional<net::KeyPair> updateServiceClientCertificate(db::Database& db);

}  // namespace tovak::setup
