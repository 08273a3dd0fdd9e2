// The dashboards' routes, under /api/metrics/: current, history, availability, labels, list and
// process. They take any method, and show a store that cannot be read as one without samples.

#pragma once

#include "backend/pkg/metrics/collector.h"
#include "backend/pkg/metrics/store.h"
#include "base/http/router.h"

namespace tovak::metricsapi {

// The store and the collector must outlive the router.
void RegisterRoutes(http::Router& router, metrics::Store& store, metrics::Collector& collector,
                    Clock& clock = SystemClock());

}  // namespace tovak::metricsapi
