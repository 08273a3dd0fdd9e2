/*
 * Answers the requests that reboot or shut down the machine, step its clock, manage the launcher's
 * SSH key and stream a diagnostics archive. Most handlers return a Reply, and TRY turns a failed
 * step into an early return. Going down is handed to a background task, so its reply says only
 * that the task has started. The diagnostics handler writes to the response itself and reports a
 * late failure by aborting the stream.
 */
#include "base/os/env.h"
#include "vozida/internal/log/log.h"
#include "vozida/internal/server/server.h"

namespace tovak::vozida::server {
namespace {

struct ClockRequest {
  int64_t target_unix_ms = 0;
  bool heartbeat = false;
  static constexpr auto kFields =
      json::Fields(json::Field("target_unix_ms", &ClockRequest::target_unix_ms),
                   json::Field("heartbeat", &ClockRequest::heartbeat));
};

struct LauncherSSHKeyRequest {
  std::string public_key;
  static constexpr auto kFields =
      json::Fields(json::Field("public_key", &LauncherSSHKeyRequest::public_key));
};

}  // namespace

Reply Server::handleReboot(http::Request&) {
  TRY(goDownSoon("reboot", &reboot::Coordinator::CoordinateReboot));
  return json::Value{{"status", "rebooting"}};
}

Reply Server::handleShutdown(http::Request&) {
  TRY(goDownSoon("shutdown", &reboot::Coordinator::CoordinateShutdown));
  return json::Value{{"status", "shutting_down"}};
}

// The task keeps `action` as a view after this call has returned, so callers must pass text that
// lives on, such as a string literal. A failure of the coordinator reaches the log, not the HTTP
// caller.
Result<void> Server::goDownSoon(std::string_view action,
                                Result<void> (reboot::Coordinator::*coordinate)(const Context&)) {
  // Runs under lifetime_ because the work has to go on once the request has been answered.
  const auto started = tasks_.Go(lifetime_, [this, action, coordinate](const Context& ctx) {
    if (!ctx.Sleep(1s)) return;  // Lets the reply reach its caller, which may be korvend itself.
    if (auto done = (reboot_.*coordinate)(ctx); !done)
      Log("[server] {} failed: {}", action, done.error());
  });
  if (!started) return Fail("{} failed: cannot start a task", action);
  return {};
}

Reply Server::handleClock(http::Request& request) {
  if (request.method == "GET") {
    json::Value lease = {{"lease_active", clock_.LeaseActive()}};
    if (const auto written = clock_.LastWrite()) lease["last_write"] = written->Rfc3339();
    return lease;
  }
  const auto [millis, heartbeat] =
      TRY(OrBadRequest(DecodeFirst<ClockRequest>(request), "invalid clock request: "));
  // A heartbeat wins over a target sent along with it, and the clock is not stepped.
  if (heartbeat) {
    clock_.Heartbeat(request.ctx);
    return json::Value{{"status", "lease_refreshed"}};
  }
  // An absent field decodes to its default of 0, so one test catches missing, zero and negative
  // targets. It also keeps both parts of the split below from being negative.
  if (millis < 1) return Refuse(400, "target_unix_ms or heartbeat required");
  // 1'700'000'000'123 ms becomes 1'700'000'000 s and 123'000'000 ns.
  const Time target = clock::ClampedUnixTime(millis / 1000, millis % 1000 * 1'000'000);
  TRY(clock_.Set(request.ctx, target), "set clock");
  return json::Value{{"status", "stepped"}, {"target", target.Rfc3339()}};
}

Reply Server::handleLauncherSSHKey(http::Request& request) {
  // Waiting for the applier's lock counts against these ten seconds, as both operations check the
  // context once they hold it.
  const Context ctx = request.ctx.WithTimeout(10s);
  if (request.method == "DELETE") {
    TRY(applier_.RemoveLauncherSSHKey(ctx), "remove launcher ssh key");
    Log("[server] removed OVIX launcher SSH key for tovak-admin");
    return json::Value{{"removed", true}};
  }
  const auto asked = DecodeFirst<LauncherSSHKeyRequest>(request);
  if (!asked) return Refuse(400, "invalid request body");
  // A key of blanks passes here and is refused by SetLauncherSSHKey, which trims it first.
  if (asked->public_key.empty()) return Refuse(400, "public_key is required");
  TRY(applier_.SetLauncherSSHKey(ctx, asked->public_key), "install launcher ssh key");
  Log("[server] installed OVIX launcher SSH key for tovak-admin");
  return json::Value{{"installed", true}};
}

void Server::handleDiagnostics(http::Request& request, http::ResponseWriter& writer) try {
  if (request.method != "GET") return Respond(writer, MethodNotAllowed());
  // Monotonic, so that a clock step during the download does not distort the elapsed time.
  const Instant start = SystemClock().Monotonic();
  const std::string name =
      diagnostics::BundleFilename(os::Hostname().value_or(""), SystemClock().Now());
  writer.headers().Set("Content-Type", "application/zip");
  writer.headers().Set("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
  writer.headers().Set("Cache-Control", "no-store");
  // Sends the headers before the slow collection begins. From here on the status can no longer
  // change.
  writer.Flush();

  // Turns a refused write into kErrCanceled, by which the log below tells a departed caller from a
  // failed bundle.
  auto delivered = [](bool ok) -> Result<void> { return ok ? Result<void>() : Fail(kErrCanceled); };
  const diagnostics::Output output{
      .write = [&](std::string_view data) { return delivered(writer.Write(data)); },
      .flush = [&] { return delivered(writer.Flush()); }};
  const auto sent = diagnostics::Generate(request.ctx, output, diagnostics_options_);
  if (sent) return;
  // Without this a truncated archive could pass for a finished download.
  writer.Abort();
  const Duration elapsed = Round(SystemClock().Since(start), 1s);
  if (sent.error().Is(kErrCanceled)) {
    Log("[diagnostics] caller disconnected after {}; bundle abandoned", elapsed);
  } else {
    Log("[diagnostics] bundle stream failed after {}: {}", elapsed, sent.error());
  }
} catch (const std::exception& fault) {
  Log("[diagnostics] recovered panic: {}", fault.what());
  writer.Abort();
}

}  // namespace tovak::vozida::server
