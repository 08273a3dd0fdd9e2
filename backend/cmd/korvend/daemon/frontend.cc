#include "backend/cmd/korvend/daemon/frontend.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "base/http/static_files.h"
#include "base/os/env.h"
#include "base/os/file.h"
#include "base/os/path.h"
#include "base/text/text.h"

namespace tovak::daemon {
namespace {

constexpr char kInstalledFrontend[] = "/opt/launcher/frontend";
constexpr char kIndex[] = "index.html";

}  // namespace

void FrontendFS::operator()(http::Request& request, http::ResponseWriter& reply) const {
  if (request.path.starts_with("/api/") || request.path == "/health") return reply.NotFound();
  if (serveFile(request, reply, text::TrimPrefix(request.path, "/"))) return;

  const auto index = readIndex();
  if (!index) return reply.Error(500, "Frontend not available");
  reply.Send(200, "text/html; charset=utf-8", *index);
}

bool FrontendFS::serveFile(const http::Request& request, http::ResponseWriter& reply,
                           std::string_view name) const {
  if (!std::ranges::all_of(text::Split(name, "/"), os::IsSafeName)) return false;
  if (dir_.empty()) {
    const auto content = embedded_.Find(name);
    if (content) http::ServeContent(request, reply, name, *content);
    return content.has_value();
  }
  if (!os::IsRegular(os::Join(dir_, name))) return false;
  http::ServeFile(request, reply, dir_, name);
  return true;
}

std::optional<std::string> FrontendFS::readIndex() const {
  if (dir_.empty()) return std::optional<std::string>(embedded_.Find(kIndex));
  auto index = os::ReadFile(os::Join(dir_, kIndex));
  return index ? std::optional(*std::move(index)) : std::nullopt;
}

std::optional<FrontendFS> GetFrontendFS(os::EmbeddedFiles embedded) {
  if (const std::string dir = os::Getenv("LAUNCHER_FRONTEND_DIR"); !dir.empty()) {
    if (os::IsDir(dir)) {
      launcherlog::Info("[Frontend] Serving from env LAUNCHER_FRONTEND_DIR={}", dir);
      return FrontendFS(dir);
    }
    launcherlog::Warn("[Frontend] LAUNCHER_FRONTEND_DIR={} not found, checking fallbacks", dir);
  }
  if (os::IsDir(kInstalledFrontend)) {
    launcherlog::Info("[Frontend] Serving from {}", kInstalledFrontend);
    return FrontendFS(std::string(kInstalledFrontend));
  }
  if (embedded.empty()) {
    launcherlog::Warn("[Frontend] No frontend found (API-only mode)");
    return std::nullopt;
  }
  launcherlog::Info("[Frontend] Serving from embedded filesystem");
  return FrontendFS(embedded);
}

}  // namespace tovak::daemon
