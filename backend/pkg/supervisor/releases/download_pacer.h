#pragma once

#include <string>

#include "backend/pkg/downloadbackoff/backoff.h"
#include "backend/pkg/supervisor/events/events.h"

namespace tovak::supervisor {

// The back-off of component downloads, with what the operator hears of it.
class DownloadPacer {
 public:
  DownloadPacer(Events& events, Clock& clock) : events_(events), backoff_(clock) {}

  bool AllowDownloadAttempt(const std::string& component) const;
  void RecordDownloadFailure(const std::string& component, const std::string& version);
  void RecordDownloadSuccess(const std::string& component, const std::string& version);

 private:
  Events& events_;
  downloadbackoff::Backoff backoff_;
};

}  // namespace tovak::supervisor
