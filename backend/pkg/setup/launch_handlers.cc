#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/config/secrets.h"
#include "backend/pkg/setup/launch.h"
#include "backend/pkg/setup/routes.h"
#include "backend/pkg/setup/summary/summary.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/http/event_stream.h"
#include "base/sync/channel.h"

namespace tovak::setup {
namespace {

// A launch has about a dozen.
constexpr size_t kMaxQueuedEvents = 1024;

}  // namespace

void handleGetSummary(Service& service, http::Request& request, http::ResponseWriter& reply) {
  launcherlog::Debug("[Summary] Getting launch summary...");
  // The saved progress is read whole, here and by the schema's lookup, and the summary may hold
  // its certificates.
  const auto size = WizardProgressSize(request.ctx, service.db());
  if (size && !http::Reserve(request, 2 * *size)) return;
  const auto progress = GetWizardProgress(request.ctx, service.db());
  if (!progress && request.ctx.Done()) return;
  if (!progress) {
    launcherlog::Error("[Summary] Failed to get wizard progress: {}", progress.error());
    return reply.Error(500, "Failed to get wizard state");
  }
  const WizardComponentState& chosen = progress->component;
  if (chosen.package.empty()) {
    launcherlog::Warn("[Summary] No component selected in wizard state");
    return reply.Error(400, "No component selected");
  }
  const auto schema =
      service.schemas().GetWizardComponentSchema(request.ctx, chosen.package, kDefaultArch);
  if (!schema) {
    launcherlog::Error("[Summary] Failed to get schema: {}", schema.error());
    return reply.Error(500, fmt::format("Failed to get schema: {}", schema.error()));
  }
  const std::string mode =
      chosen.installation_mode.empty() ? "bootstrap" : chosen.installation_mode;
  const auto summary = schema->summaries.find(mode);
  if (summary == schema->summaries.end()) {
    launcherlog::Warn("[Summary] No summary found for installation mode: {}", mode);
    return reply.Error(404, "No summary for mode: " + mode);
  }
  const SummaryContext context =
      buildSummaryContext(service.db(), service.daemon().GetBaseDomain(), *progress, *schema);
  ResolvedSummary resolved = resolveSummary(summary->second, context, *schema);
  if (state::IsOperating(service.daemon().GetState())) resolved = resolved.WithPasswordsMasked();
  reply.Json(200, resolved);
}

// The launch has a task of its own and only queues its events, so a client that leaves or stops
// reading cannot leave the appliance half installed. A stream that finds no room starts nothing.
void handleLaunch(Service& service, http::Request& request, http::ResponseWriter& reply) {
  // Its headers wait until the launch has started, so that a service that is stopping can say so.
  http::EventWriter events(reply, http::EventWriter::Opening::kWithFirstFlush);
  if (!events.Open()) return;
  const auto queue = std::make_shared<Channel<LaunchProgress>>(kMaxQueuedEvents);
  const bool started = service.Go([&service, queue](const Context& ctx) {
    Defer close([&] { queue->Close(); });
    auto report = [queue](std::string_view step) {
      queue->TrySend({.message = std::string(step)});
    };
    queue->TrySend(Launch(service, ctx, report));
  });
  if (!started) return reply.Error(503, "Service is shutting down");

  reply.Flush();
  while (const auto event = queue->Receive(request.ctx)) events.SendJson("", *event);
}

}  // namespace tovak::setup
