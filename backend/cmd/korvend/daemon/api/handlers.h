// The handlers behind the route table of server.cc, which has checked the method. Errors are plain
// text, and successes one JSON value.

#pragma once

#include "backend/cmd/korvend/daemon/daemon.h"
#include "base/http/handler.h"

namespace tovak::daemon {

using http::Request;
using http::ResponseWriter;
using RouteHandler = void(Daemon& daemon, Request& request, ResponseWriter& reply);

// status_handlers.cc
RouteHandler handleStatus;
RouteHandler handleGetScope;
RouteHandler handleSetScope;
RouteHandler handleHealth;
RouteHandler handleProcessStatus;
RouteHandler handleComponentsStatus;
RouteHandler handleComponentRestart;
RouteHandler handleComponentStop;
RouteHandler handleGetEvents;
RouteHandler handleRebootPrepare;

// stream_handlers.cc
RouteHandler handleUnifiedSSE;
RouteHandler handleComponentsSSE;
RouteHandler handleEventsSSE;
RouteHandler handleMaintenanceSSE;
RouteHandler handleServerSSE;

// configuration_handlers.cc
RouteHandler handleGetOperationsConfiguration;
RouteHandler handleSaveOperationsConfiguration;
RouteHandler handleRestartAll;
RouteHandler handleRestartStatus;

// connectivity_handlers.cc
RouteHandler handleGetOperationsConnectivity;
RouteHandler handleSaveOperationsConnectivity;

// appliance_handlers.cc
RouteHandler handleApplianceUpgrades;
RouteHandler handleApplianceApplyNow;
// These two check the method themselves, because their refusal reads otherwise.
RouteHandler handleClockStatus;
RouteHandler handleClockSyncNow;

// maintenance_handlers.cc
RouteHandler handleMaintenanceGet;
RouteHandler handleMaintenancePut;
RouteHandler handleMaintenanceActivate;
RouteHandler handleMaintenanceDeactivate;
RouteHandler handleUpgradeNow;
RouteHandler handleSimulateLauncherUpdate;

}  // namespace tovak::daemon
