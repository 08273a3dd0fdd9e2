#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/cmd/korvend/metricsapi/records.h"
#include "backend/pkg/metrics/collector.h"

namespace tovak::metricsapi {

// Turns stored samples into what the dashboards draw. What cannot be read counts as absent.
class Views {
 public:
  Views(metrics::Store& store, metrics::Collector& collector, Clock& clock)
      : store_(store), collector_(collector), clock_(clock) {}

  CurrentResponse Current() const;
  // None for a chart other than "cpu", "memory", "network" and "disk". `since`, in Unix seconds,
  // can only narrow the range.
  std::optional<ChartResponse> History(const std::string& chart, const std::string& range,
                                       std::optional<int64_t> since) const;
  AvailabilityResponse Availability() const;
  ProcessMetricsResponse Process(const std::string& component, const std::string& range) const;

 private:
  using MetricType = metrics::MetricType;
  using TimeRange = metrics::TimeRange;
  struct Source {
    MetricType metric;
    std::string labels = metrics::kNoLabels;
  };

  std::optional<double> latest(const Source& source) const;
  double sumOfLatest(const std::vector<Source>& sources) const;
  std::vector<Source> everySeries(MetricType metric) const;
  // The sources' samples, added up where their times agree.
  std::vector<ChartPoint> points(const std::vector<Source>& sources, TimeRange window,
                                 double divisor) const;

  CurrentMemory currentMemory() const;
  CurrentDisk currentDisk() const;
  LoadAverageResponse loadAverage(Time now) const;
  std::vector<ChartMountInfo> mounts() const;
  std::vector<ChartDirSize> dirSizes() const;
  std::optional<ChartResponse> draw(const std::string& chart, TimeRange window) const;

  metrics::Store& store_;
  metrics::Collector& collector_;
  Clock& clock_;
};

}  // namespace tovak::metricsapi
