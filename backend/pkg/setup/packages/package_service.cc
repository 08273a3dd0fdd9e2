/*
 * Turns a question about a package into one JSON POST to the package service and decodes the
 * reply. Each of the three public lookups first looks at whether the outbound mode is airgapped,
 * and if so goes to the AirgapSource instead of the service. Only the metadata lookup has a
 * development shortcut ahead of that, and only it compares the reply with the local cache.
 * Main-package requests to the service pass through addBuildChoice, which may add a required build
 * or a branch. Every online call ends in post, which builds the URL and adds the credential.
 */
#include "backend/pkg/setup/packages/package_service.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/packages/schema_source.h"
#include "backend/pkg/setup/wizard/store.h"
#include "base/os/env.h"
#include "base/text/text.h"
#include "core/pkg/buildsettings/settings.h"

namespace tovak::setup {
namespace {

using launcherlog::Info;
using text::Quote;

constexpr ErrorKind kErrPackageNotStaged{
    "airgapped: no local update service reachable and package not staged from seeds"};
constexpr ErrorKind kErrSubComponentNotStaged{
    "airgapped: no local update service reachable and sub-component not staged from seeds"};

// Takes the whole Result of post, so a failed call passes through with its own message, and only a
// body that doesn't parse is reported as "failed to decode response".
template <typename T>
Result<T> decode(const Result<std::string>& reply) {
  return TRY(json::ReadFirst<T>(TRY(reply)), "failed to decode response");
}

// Made-up metadata for kLocal only: under kOverride the schema comes from disk but the metadata is
// still asked for. The digests are fixed placeholder text, and `cached` is true while `cache_path`
// stays empty, so a caller can't take `cached` alone to mean that there is a file.
std::optional<PackageMetadataResponse> developmentMetadata(const std::string& component,
                                                           const std::string& arch) {
  if (GetSchemaSource() != SchemaSource::kLocal) return std::nullopt;
  auto schema = LoadSchemaFromLocalFile(component);
  if (!schema) {
    launcherlog::Debug("[DEV MODE] No local schema for {}, falling back to package service: {}",
                       component, schema.error());
    return std::nullopt;
  }
  return PackageMetadataResponse{.component = schema->component,
                                 .version = schema->version,
                                 .release = schema->release,
                                 .architecture = arch,
                                 .channel = "dev",
                                 .sha256 = "dev-mode-mock-sha256",
                                 .cached = true,
                                 .docker_digest = "dev-mode-mock-digest"};
}

// The join plan that decides the build; one for another version than was asked for does not.
std::optional<ProvisioningData> provisionedPinFor(db::Database& db, const std::string& component,
                                                  const std::string& version) {
  if (component != "ovix") return std::nullopt;
  // The lookup gets a fresh Context, so the end of the caller's request does not cancel it. A
  // failed read counts as no plan.
  auto progress = GetWizardChoice(Context(), db);
  if (!progress || progress->component.package != component) return std::nullopt;
  auto plan = progress->GetProvisioningData();
  // A plan counts as soon as it names either a digest or a version.
  if (!plan || (plan->docker_digest.empty() && plan->version.empty())) return std::nullopt;
  // With a plan for 1.4.0, a request for 1.5.0 gets no pin, while one for 1.4.0 or for no version
  // does. A plan that has only a digest pins whatever version was asked for.
  if (!version.empty() && !plan->version.empty() && version != plan->version) return std::nullopt;
  return plan;
}

}  // namespace

// Reads at most 64 << 10 = 65,536 bytes. A body that can't be read gives an empty string, so the
// caller can still report the status.
std::string ReadErrorBody(http::Response& response) {
  return response.body.ReadUpTo(64 << 10).value_or("");
}

// Leaves the request untouched when it returns false. On true the digest is replaced, possibly by
// an empty one, but a version that was asked for stays: provisionedPinFor has already refused a
// plan whose version differs from it.
bool applyProvisionedPin(db::Database& db, PackageMetadataRequest& request) {
  auto pin = provisionedPinFor(db, request.component, request.version);
  if (!pin) return false;
  request.docker_digest = pin->docker_digest;
  if (request.version.empty()) request.version = pin->version;
  return true;
}

Result<PackageMetadataResponse> PackageService::GetPackageMetadata(
    const Context& ctx, const std::string& component, const std::string& arch,
    const std::string& version) const {
  Info("[Package Metadata] Fetching metadata for {} ({}) version={}", component, arch,
       Quote(version));
  // Comes before the air-gap check, so a local schema answers in either mode.
  if (auto mock = developmentMetadata(component, arch)) return *mock;

  PackageMetadataRequest request{.component = component, .arch = arch, .version = version};
  if (IsAirgapped(deps_.db)) {
    if (!deps_.airgap) return Fail(kErrPackageNotStaged);
    // The request goes over as it was asked for: neither pin nor branch has been added at this
    // point.
    return deps_.airgap->getPackageMetadataAirgapped(ctx, request);
  }
  addBuildChoice(request, "[Package Metadata]");
  if (request.build) Info("[Package Metadata] Using build from branch: {}", request.build->branch);

  auto metadata =
      TRY(decode<PackageMetadataResponse>(post(ctx, kMetadataPath, json::ToValue(request))));
  // Looks up the identity from the reply, not from the request, whose version may be empty. Both
  // cache fields are then overwritten, so they describe this machine whatever the reply held.
  auto path = deps_.cache.CheckPackageCache(
      ctx, {metadata.component, metadata.version, metadata.architecture, metadata.sha256});
  metadata.cached = path.has_value();
  metadata.cache_path = path.value_or("");
  Info("[Package Metadata] Got metadata for {} v{} (docker_digest: {})", metadata.component,
       metadata.version, metadata.docker_digest);
  return metadata;
}

Result<DownloadURLResponse> PackageService::GetDownloadURL(const Context& ctx,
                                                           const std::string& component,
                                                           const std::string& arch,
                                                           const std::string& version) const {
  PackageMetadataRequest request{.component = component, .arch = arch, .version = version};
  if (IsAirgapped(deps_.db)) {
    // An empty result covers both a missing AirgapSource and one whose service doesn't answer.
    // Past the check below, `deps_.airgap` is therefore known not to be null.
    auto service = localUpdateService(ctx);
    if (!service) return Fail(kErrPackageNotStaged);
    return deps_.airgap->fetchDownloadURLFrom(ctx, *service, request);
  }
  addBuildChoice(request, "[Download URL]");
  return decode<DownloadURLResponse>(post(ctx, kMainDownloadURLPath, json::ToValue(request)));
}

Result<DownloadURLResponse> PackageService::GetSubComponentDownloadURL(
    const Context& ctx, const std::string& name, const std::string& version,
    const std::string& arch) const {
  Info("[Sub-Component Download URL] Getting URL for {} v{} ({})", name, version, arch);
  // Filled by position, and all three members are strings: a changed order would still compile.
  // Note that this method takes version before arch, unlike GetDownloadURL.
  const SubComponentDownloadRequest request{name, version, arch};
  if (IsAirgapped(deps_.db)) {
    auto service = localUpdateService(ctx);
    if (!service) return Fail(kErrSubComponentNotStaged);
    return deps_.airgap->fetchSubDownloadURLFrom(ctx, *service, request);
  }
  auto address =
      TRY(decode<DownloadURLResponse>(post(ctx, kSubDownloadURLPath, json::ToValue(request))));
  Info("[Sub-Component Download URL] Got URL for {} v{} (expires: {})", name, version,
       address.expires_at);
  return address;
}

// The two choices are independent, so one request can carry both a pinned digest and a branch. The
// branch is read from the environment on each call.
void PackageService::addBuildChoice(PackageMetadataRequest& request,
                                    std::string_view log_area) const {
  if (applyProvisionedPin(deps_.db, request)) {
    Info("{} Pinning request to cluster-required build: docker digest {}, version {}", log_area,
         Quote(request.docker_digest), Quote(request.version));
  }
  if (std::string branch = os::Getenv("LAUNCHER_DEV_BRANCH"); !branch.empty()) {
    request.build = BuildRequest{branch};
  }
}

std::optional<std::string> PackageService::localUpdateService(const Context& ctx) const {
  return deps_.airgap ? deps_.airgap->probeLocalUpdateService(ctx) : std::nullopt;
}

// Returns the raw body of a 200 reply; any other status, even 204, is a failure that carries the
// status and the start of the body.
Result<std::string> PackageService::post(const Context& ctx, std::string_view path,
                                         const json::Value& body) const {
  const std::string url = fmt::format("https://{}.{}{}", buildsettings::kServicesLabel,
                                      ServicesBaseDomain(deps_.db, deps_.base_domain()), path);
  // The result is dropped; parsing only makes a malformed base domain fail here, before a
  // credential is fetched or anything is sent.
  TRY(net::Url::Parse(url), "failed to create request");
  http::ClientRequest request = http::JsonRequest("POST", url, body);
  // Asked for anew on each request, so a changed credential is used from the next call on.
  if (std::string credential = deps_.authorization(); !credential.empty()) {
    request.headers.Set("Authorization", credential);
  }

  auto response = TRY(deps_.client.Do(ctx, std::move(request)), "failed to call package service");
  if (response.status == 200)
    return TRY(response.body.ReadAll(http::Body::kLargeReplyLimit), "failed to decode response");
  const std::string reason = ReadErrorBody(response);
  // The failure is returned for every path, but logged here only for metadata.
  if (path == kMetadataPath) {
    launcherlog::Error("[Package Metadata] Non-OK response: {} - {}", response.status, reason);
  }
  return Fail("package service returned {}: {}", response.status, reason);
}

}  // namespace tovak::setup
