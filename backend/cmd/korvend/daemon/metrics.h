#pragma once

#include <memory>

#include "backend/pkg/db/db.h"
#include "backend/pkg/metrics/collector.h"
#include "backend/pkg/metrics/store.h"

namespace tovak::daemon {

// The metrics store, with what fills and tidies it.
class Metrics {
 public:
  Metrics(std::unique_ptr<metrics::Store> store, db::Database& db, Clock& clock);

  // Tells the collector which traffic goes to the cloud: now, or within the next 100 s.
  void configureMetricsFromWizard();
  void Start();
  // Stops the tasks and closes the store.
  void Close();

  metrics::Store& store() { return *store_; }
  metrics::Collector& collector() { return collector_; }

 private:
  bool tryConfigureMetricsUpstream();

  db::Database& db_;
  Clock& clock_;
  const std::unique_ptr<metrics::Store> store_;
  metrics::Collector collector_;
  metrics::Scheduler scheduler_;
  TaskGroup tasks_;
};

}  // namespace tovak::daemon
