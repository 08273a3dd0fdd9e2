#include "vozida/internal/services/reboot/reboot.h"

#include "base/os/env.h"
#include "vozida/internal/log/log.h"

namespace tovak::vozida::reboot {
namespace {

constexpr Duration kPrepareTimeout = 150s;  // korvend allows itself 120.
constexpr int kAttempts = 3;

}  // namespace

Coordinator::Coordinator(executor::Executor& exec, Clock& clock)
    : exec_(exec),
      clock_(clock),
      korvend_url_(os::Getenv("KORVEND_URL", "http://127.0.0.1:8080")),
      client_({.timeout = kPrepareTimeout, .reuse_connections = false}) {}

Result<void> Coordinator::CoordinateReboot(const Context& ctx) {
  TRY(quiesce(ctx, "reboot"));
  return exec_.Reboot(ctx);
}

Result<void> Coordinator::CoordinateShutdown(const Context& ctx) {
  TRY(quiesce(ctx, "shutdown"));
  return exec_.Shutdown(ctx);
}

Result<void> Coordinator::quiesce(const Context& ctx, std::string_view action) {
  if (auto prepared = prepareForRebootWithRetries(ctx); !prepared) {
    Log("[reboot] {} ABORTED: could not coordinate graceful shutdown with korvend: {}",
        text::ToUpper(action), prepared.error());
    return Fail(prepared.error(), "{} aborted", action);
  }
  return exec_.RunCommand(ctx, {"sync"}).result;
}

Result<void> Coordinator::prepareForRebootWithRetries(const Context& ctx) {
  for (int attempt = 1;; ++attempt) {
    auto prepared = prepareForReboot(ctx);
    if (prepared) return {};
    Log("[reboot] prepare attempt {}/{} failed: {}", attempt, kAttempts, prepared.error());
    if (attempt == kAttempts) return prepared;
    if (!ctx.Sleep(attempt * 2s, clock_)) return ctx.Check();
  }
}

Result<void> Coordinator::prepareForReboot(const Context& ctx) {
  const auto response =
      TRY(client_.Do(ctx, {.method = "POST", .url = korvend_url_ + "/api/reboot/prepare"}));
  if (response.status != 200) return Fail("korvend prepare returned non-200");
  return {};
}

}  // namespace tovak::vozida::reboot
