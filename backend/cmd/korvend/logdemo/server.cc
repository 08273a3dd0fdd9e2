/*
 * Puts together the one handler that serves the demo. A router takes the viewer's routes, fixed
 * JSON answers, two event streams that stay silent and the console as the catch-all. A wrapper
 * round it sets the cross-origin headers, answers OPTIONS itself and passes other requests on.
 */
#include "backend/cmd/korvend/logdemo/server.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/http/event_stream.h"

namespace tovak::logdemo {
namespace {

using http::Request;
using http::ResponseWriter;

constexpr std::pair<const char*, std::string_view> kCannedAnswers[] = {
    {"/api/status",
     R"({"state":"Ready","mode":"operating","stage":"operation","scope":"Log Demo Mode",)"
     R"("version":"demo","uptime":"0s",)"
     R"("component":{"name":"ovix","state":"running","version":"1.0.0"}})"},
    {"/api/metrics/current",
     R"({"cpu_percent": 5.0, "memory_percent": 25.0, "disk_percent": 30.0})"},
    {"/api/metrics/availability", R"({"uptime_percent": 100.0, "status": "healthy"})"},
    {"/api/metrics/process", R"({"cpu_percent": 2.0, "memory_mb": 100, "uptime_seconds": 3600})"},
    {"/api/metrics/history", R"({"points": []})"},
    {"/api/components/restart", R"({"status": "demo mode - restart disabled"})"},
};

void silentEventStream(Request& request, ResponseWriter& reply) {
  const http::EventWriter events(reply);
  // The flush sends the reply's start to the client, which then sees an open stream. Waiting on
  // the request's context keeps it open without events; if the flush fails, the handler returns at
  // once.
  if (reply.Flush()) request.ctx.Wait();
}

}  // namespace

http::Handler DemoHandler(const logapi::Sources& sources, http::Handler console) {
  http::Router router;
  logapi::RegisterViewerRoutes(router, sources);
  for (auto [path, answer] : kCannedAnswers) {
    // The captured view points to a literal, so it stays valid as long as the handler.
    router.Handle(path, [answer](Request&, ResponseWriter& reply) {
      reply.Send(200, "application/json", answer);
    });
  }
  router.Handle("/api/components/events", silentEventStream);
  // The console takes a refused stream for a restart, and would reload itself without end.
  router.Handle("/api/stream", silentEventStream);
  router.Handle("/", std::move(console));

  return [router = std::move(router)](Request& request, ResponseWriter& reply) {
    // Set before the routing, so that preflight replies carry them as well.
    reply.headers().Set("Access-Control-Allow-Origin", "*");
    reply.headers().Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    reply.headers().Set("Access-Control-Allow-Headers", "Content-Type, Authorization");
    if (request.method == "OPTIONS") return reply.WriteHeader(200);
    if (request.path.starts_with("/api/logs/")) {
      launcherlog::Debug("[API] {} {}", request.method, request.path);
    }
    router(request, reply);
  };
}

}  // namespace tovak::logdemo
