#pragma once

#include <string>

#include "base/http/client.h"
#include "vozida/internal/executor/executor.h"

namespace tovak::vozida::reboot {

// Takes the machine down, but only once korvend (at KORVEND_URL) has confirmed that its components
// are stopped. Safe for any thread.
class Coordinator {
 public:
  Coordinator(executor::Executor& exec, Clock& clock);

  Result<void> CoordinateReboot(const Context& ctx);
  Result<void> CoordinateShutdown(const Context& ctx);

 private:
  Result<void> quiesce(const Context& ctx, std::string_view action);
  Result<void> prepareForRebootWithRetries(const Context& ctx);
  Result<void> prepareForReboot(const Context& ctx);

  executor::Executor& exec_;
  Clock& clock_;
  const std::string korvend_url_;
  const http::Client client_;
};

}  // namespace tovak::vozida::reboot
