// Paces the download of a release that keeps failing, which every poll would otherwise retry.

#pragma once

#include <map>
#include <string>

#include "base/sync/clock.h"
#include "base/sync/guarded.h"

namespace tovak::downloadbackoff {

// Counts consecutive failures by key. From the threshold on, an attempt is allowed only 0.85
// to 1.15 intervals after the last failure, so that a fleet does not retry in step. Safe for any
// thread.
class Backoff {
 public:
  struct Run {
    int failures = 0;
    bool at_threshold = false;
  };

  explicit Backoff(Clock& clock = SystemClock(), int threshold = 3, Duration interval = 1h)
      : clock_(clock), threshold_(threshold), interval_(interval) {}

  bool Allow(const std::string& key) const;
  // The run so far. `at_threshold` is set once: for the failure that reaches it.
  Run RecordFailure(const std::string& key);
  // The run that this ends, and whether it had reached the threshold.
  Run RecordSuccess(const std::string& key);

  int Threshold() const { return threshold_; }

 private:
  struct State {
    int failures = 0;
    Instant next_attempt;
  };

  Clock& clock_;
  const int threshold_;
  const Duration interval_;
  Guarded<std::map<std::string, State>> states_;
};

}  // namespace tovak::downloadbackoff
