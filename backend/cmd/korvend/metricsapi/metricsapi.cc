/*
 * Turns dashboard requests into calls on Views or the metrics store and writes the results as
 * JSON. Handlers check the required query parameters first and answer 400 without touching the
 * data if one is missing. RegisterRoutes binds each handler to what it reads from, so the handlers
 * themselves keep no state.
 */
#include "backend/cmd/korvend/metricsapi/metricsapi.h"

#include "backend/cmd/korvend/metricsapi/views.h"
#include "base/text/text.h"

namespace tovak::metricsapi {
namespace {

using http::Request;
using http::ResponseWriter;

// A missing and an empty parameter both mean one hour. Other text is passed on unchecked.
std::string rangeOf(const Request& request) {
  std::string range = request.query.Get("range");
  return range.empty() ? "1h" : range;
}

void handleCurrent(const Views& views, Request&, ResponseWriter& reply) {
  reply.Json(200, views.Current());
}

void handleHistory(const Views& views, Request& request, ResponseWriter& reply) {
  const std::string metric = request.query.Get("metric");
  if (metric.empty()) return reply.Error(400, "metric parameter required");
  // Optional: a missing or unreadable number is not refused here but left to History.
  const auto since = text::ToInt<int64_t>(request.query.Get("since"));
  const auto chart = views.History(metric, rangeOf(request), since);
  // An empty result stands for a metric name that History does not know, not for a lack of
  // samples, which gives a chart with empty data.
  if (!chart) return reply.Error(400, "unknown metric type");
  reply.Json(200, *chart);
}

void handleAvailability(const Views& views, Request&, ResponseWriter& reply) {
  reply.Json(200, views.Availability());
}

void handleProcessMetrics(const Views& views, Request& request, ResponseWriter& reply) {
  const std::string component = request.query.Get("component");
  if (component.empty()) return reply.Error(400, "component parameter required");
  reply.Json(200, views.Process(component, rangeOf(request)));
}

void handleLabels(metrics::Store& store, Request& request, ResponseWriter& reply) {
  const std::string metric = request.query.Get("metric");
  if (metric.empty()) return reply.Error(400, "metric parameter required");
  auto labels = store.GetDistinctLabels(metric);
  if (!labels) return reply.Error(500, fmt::format("query failed: {}", labels.error()));
  // A metric without labels is answered with null rather than an empty list.
  reply.Json(200, labels->empty() ? json::Value() : json::Value(*labels));
}

void handleMetrics(Request&, ResponseWriter& reply) {
  // A fixed list that does not depend on what the store holds. These are names of stored metrics,
  // as the labels route takes them; the history route takes chart names such as "cpu" or "disk".
  const std::vector<MetricDescriptor> descriptors = {
      {"cpu_usage", "CPU usage percentage", "percent"},
      {"memory_used", "Memory used", "bytes"},
      {"memory_cached", "Memory cached", "bytes"},
      {"memory_available", "Memory available", "bytes"},
      {"disk_total", "Disk total capacity", "bytes"},
      {"disk_used", "Disk used", "bytes"},
      {"disk_free", "Disk free", "bytes"},
      {"dir_size", "Directory content size", "bytes"},
      {"net_rx", "Network receive rate (interface)", "bytes/sec"},
      {"net_tx", "Network transmit rate (interface)", "bytes/sec"},
      {"net_upstream_tx", "Upstream TX rate (to cloud)", "bytes/sec"},
      {"net_upstream_rx", "Upstream RX rate (from cloud)", "bytes/sec"},
      {"net_other_tx", "Other TX rate (to internal)", "bytes/sec"},
      {"net_other_rx", "Other RX rate (from internal)", "bytes/sec"},
  };
  reply.Json(200, descriptors);
}

}  // namespace

void RegisterRoutes(http::Router& router, metrics::Store& store, metrics::Collector& collector,
                    Clock& clock) {
  // The local object may go out of scope, since bind_front copies it into each handler.
  const Views views(store, collector, clock);
  router.Handle("/api/metrics/current", std::bind_front(handleCurrent, views));
  router.Handle("/api/metrics/history", std::bind_front(handleHistory, views));
  router.Handle("/api/metrics/availability", std::bind_front(handleAvailability, views));
  router.Handle("/api/metrics/process", std::bind_front(handleProcessMetrics, views));
  // std::ref keeps bind_front from trying to copy the store; the handler works on the caller's
  // own.
  router.Handle("/api/metrics/labels", std::bind_front(handleLabels, std::ref(store)));
  router.Handle("/api/metrics/list", handleMetrics);
}

}  // namespace tovak::metricsapi
