// The setup service's HTTP handlers. Errors are plain text, and no route needs a login.

#pragma once

#include <string_view>

#include "backend/pkg/setup/service.h"
#include "base/http/handler.h"

namespace tovak::setup {

using RouteHandler = void(Service& service, http::Request& request, http::ResponseWriter& reply);

// wizard_handlers.cc
RouteHandler handleWizardState;
RouteHandler handleResetWizardState;
RouteHandler handleUpdateComponentState;
RouteHandler handleUpdateValidations;
RouteHandler handleUpdateConfiguration;

// package_handlers.cc
RouteHandler handlePackageMetadata;
RouteHandler handlePackageDownloadURL;
RouteHandler handlePackageDownload;
RouteHandler handlePackageProfiles;
RouteHandler handleComponentSchema;

// configuration_handlers.cc
RouteHandler handleConfigurationEvaluate;
RouteHandler handleClusterFetchConfig;
RouteHandler handleResetProvisioning;

// connectivity_handlers.cc
RouteHandler handleGetOutboundConnectivity;
RouteHandler handleTestConnectivity;

// readiness_handlers.cc
RouteHandler handleComponentAvailability;
RouteHandler handleResourceCheck;

// certificate_handlers.cc
RouteHandler handleGenerateCertificate;
RouteHandler handleValidateCertificate;
RouteHandler handleLetsEncryptCertificate;
RouteHandler handleClusterCertificates;

// launch_handlers.cc
RouteHandler handleGetSummary;
RouteHandler handleLaunch;

// remote_access_handlers.cc
RouteHandler handleGetRemoteAccessStatus;
RouteHandler handleEnableRemoteAccess;
RouteHandler handleResetRemoteAccess;
RouteHandler handleCheckTenant;

inline constexpr std::string_view kInvalidBody = "Invalid request body";

// {"status":"ok"}
void ReplyOk(http::ResponseWriter& reply);

// The architecture that a request names, or the default one.
std::string ArchOrDefault(std::string arch);

// None when it cannot be had, in which case the request has been answered.
std::optional<ComponentSchema> WizardSchemaOrReply(Service& service, const Context& ctx,
                                                   const std::string& component,
                                                   const std::string& arch,
                                                   http::ResponseWriter& reply);

}  // namespace tovak::setup
