#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/packages/download.h"
#include "backend/pkg/setup/routes.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/http/event_stream.h"
#include "base/text/text.h"

namespace tovak::setup {
namespace {

using http::Request;
using http::ResponseWriter;
using launcherlog::Debug;
using launcherlog::Info;
using launcherlog::Warn;

constexpr std::string_view kMissingComponent = "missing component parameter";

std::vector<std::string_view> splitPath(std::string_view path) {
  auto segments = text::Split(path, "/");
  std::erase(segments, "");
  return segments;
}

// The component of a GET for /<prefix>/<component>/<leaf>; none when the request has been answered.
std::optional<std::string> componentInPath(const Request& request, ResponseWriter& reply,
                                           std::string_view prefix, std::string_view leaf) {
  if (!request.path.ends_with(leaf)) {
    reply.NotFound();
    return std::nullopt;
  }
  if (!http::RequireMethod(request, reply, "GET")) return std::nullopt;
  const auto leading = splitPath(prefix);
  const auto segments = splitPath(request.path);
  if (segments.size() <= leading.size() ||
      !std::equal(leading.begin(), leading.end(), segments.begin())) {
    reply.Error(400, "Invalid path");
    return std::nullopt;
  }
  return std::string(segments[leading.size()]);
}

// What later pins the schema and names the file to install.
template <typename Package>
void takeIdentity(WizardComponentState& component, const Package& package) {
  component.docker_digest = package.docker_digest;
  component.version = package.version;
  component.sha256 = package.sha256;
}

// The wizard downloads nothing for a cached package, so this is where it learns the identity.
void rememberCachedPackage(const Context& ctx, db::Database& db,
                           const PackageMetadataResponse& metadata) {
  bool is_chosen = false;
  auto saved = db.GetDB().Transaction(ctx, [&]() -> Result<void> {
    auto progress = GetWizardChoice(ctx, db);
    is_chosen = progress && (progress->component.package.empty() ||
                             progress->component.package == metadata.component);
    if (!is_chosen) return {};
    return UpdateWizardProgress(ctx, db, {"component"},
                                [&](WizardProgress& p) { takeIdentity(p.component, metadata); });
  });
  if (!saved) {
    Warn("[Package Metadata] failed to save identity for cached package: {}", saved.error());
  } else if (is_chosen) {
    Info("[Package Metadata] Saved identity for cached package {} v{} (docker_digest: {})",
         metadata.component, metadata.version, metadata.docker_digest);
  }
}

void rememberDownload(db::Database& db, const DownloadProgress& done) {
  Info("[SSE Download] Complete: {} (docker_digest: {})", done.file_path, done.docker_digest);
  auto saved = UpdateWizardProgress(Context(), db, {"component"},
                                    [&](WizardProgress& p) { takeIdentity(p.component, done); });
  if (saved) {
    Debug("[SSE Download] Saved docker_digest to wizard state: {}", done.docker_digest);
  } else if (!saved.error().Is(kErrProgressUnreadable)) {
    Warn("[SSE Download] failed to save docker_digest to wizard state: {}", saved.error());
  }
}

}  // namespace

void handlePackageMetadata(Service& service, Request& request, ResponseWriter& reply) {
  auto wanted = request.ReadJson<PackageMetadataRequest>();
  if (!wanted) return reply.Error(400, kInvalidBody);
  if (wanted->component.empty()) return reply.Error(400, "missing component");

  auto metadata = service.packages().GetPackageMetadata(
      request.ctx, wanted->component, ArchOrDefault(wanted->arch), wanted->version);
  if (!metadata) return reply.Error(500, metadata.error().message());
  if (metadata->cached && !metadata->docker_digest.empty()) {
    rememberCachedPackage(request.ctx, service.db(), *metadata);
    // One that ended while it waited to remember the package is not answered.
    if (request.ctx.Done()) return;
  }
  reply.Json(200, *metadata);
}

void handlePackageDownloadURL(Service& service, Request& request, ResponseWriter& reply) {
  const std::string component = request.query.Get("component");
  if (component.empty()) return reply.Error(400, kMissingComponent);
  auto address = service.packages().GetDownloadURL(request.ctx, component,
                                                   ArchOrDefault(request.query.Get("arch")), "");
  if (!address) return reply.Error(500, address.error().message());
  reply.Json(200, *address);
}

void handlePackageDownload(Service& service, Request& request, ResponseWriter& reply) {
  const std::string component = request.query.Get("component");
  if (component.empty()) return reply.Error(400, kMissingComponent);
  const std::string arch = ArchOrDefault(request.query.Get("arch"));
  const std::string version = request.query.Get("version");
  Info("[SSE Download] Starting SSE download for {} ({}) version={}", component, arch,
       text::Quote(version));

  http::EventWriter events(reply);
  if (!events.Open()) return;
  const CancelContext ctx = request.ctx.WithCancel();
  auto send = [&](const DownloadProgress& record) {
    if (record.complete && !record.docker_digest.empty()) rememberDownload(service.db(), record);
    if (!events.SendJson("", record)) {
      Warn("[SSE Download] Failed to write SSE data: the client is gone");
      ctx.Cancel();
    } else if (!record.error.empty()) {
      launcherlog::Error("[SSE Download] {}", record.error);
    }
  };
  const DownloadResult result =
      service.downloads().DownloadPackageWithProgress(ctx, component, arch, version, send);

  const std::string outcome = fmt::format("[SSE Download] Download completed: success={}, path={}",
                                          result.success, result.local_path);
  result.success ? Debug("{}", outcome) : Warn("{}", outcome);
  Debug("[SSE Download] SSE stream closed");
}

void handlePackageProfiles(Service& service, Request& request, ResponseWriter& reply) {
  auto component = componentInPath(request, reply, "/api/package", "/profiles");
  if (!component) return;
  const std::string arch = ArchOrDefault(request.query.Get("arch"));
  Debug("[API] Getting profiles for {} ({})", *component, arch);
  auto profiles = service.schemas().GetComponentProfiles(request.ctx, *component, arch);
  if (!profiles) {
    launcherlog::Error("[API] Failed to get profiles: {}", profiles.error());
    return reply.Error(500, profiles.error().message());
  }
  reply.Json(200, {{"component", *component}, {"profiles", json::ToValue(*profiles)}});
}

void handleComponentSchema(Service& service, Request& request, ResponseWriter& reply) {
  auto component = componentInPath(request, reply, "/api/v1/components", "/schema");
  if (!component) return;
  const std::string arch = ArchOrDefault(request.query.Get("arch"));
  Debug("[API] Getting schema for {} ({})", *component, arch);
  auto schema = WizardSchemaOrReply(service, request.ctx, *component, arch, reply);
  if (!schema) return;
  Debug("[API] Returning schema for {} v{} with {} parameters", schema->component, schema->version,
        schema->parameters.size());
  Debug("[API] Schema has {} install_modes, {} flavors", schema->install_modes.size(),
        schema->profiles.size());
  reply.Json(200, *schema);
}

}  // namespace tovak::setup
