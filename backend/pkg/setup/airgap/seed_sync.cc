/*
 * Offers verified seed archives to a local update service in repeated passes. Each pass drops the
 * seeds already settled, finds the service, and for each remaining seed asks for its version
 * before sending the file. The set of settled keys is kept only in memory, so a new object asks
 * about every seed again.
 */
#include "backend/pkg/setup/airgap/seed_sync.h"

#include "backend/pkg/launcherlog/launcherlog.h"
#include "backend/pkg/setup/outbound/connectivity.h"
#include "backend/pkg/setup/outbound/tenant.h"
#include "base/os/file.h"
#include "base/os/path.h"

namespace tovak::setup {
namespace {

using launcherlog::Info;
using launcherlog::Warn;
using seedarchive::Seed;

// The pause counts from the end of a pass, so a long upload pushes the next pass back.
constexpr Duration kFirstPassDelay = 30s;
constexpr Duration kPassInterval = 120s;

std::string keyOf(const Seed& seed) {
  return seed.manifest.component + "@" + seed.manifest.version;
}

// Reads at most 4096 bytes of the body; a failed read gives an empty text, so the status can still
// be reported.
std::string excerpt(http::Response& response) { return response.body.ReadUpTo(4096).value_or(""); }

Failure refusal(http::Response& response) {
  return Fail("update service returned {}: {}", response.status, excerpt(response));
}

}  // namespace

void SeedSync::Run(const Context& ctx, Clock& clock) {
  for (Duration pause = kFirstPassDelay; ctx.Sleep(pause, clock); pause = kPassInterval) {
    syncSeedsOnce(ctx);
  }
}

void SeedSync::syncSeedsOnce(const Context& ctx) {
  if (!IsAirgapped(db_)) return;
  auto pending = airgap_.seeds().loadVerifiedSeeds();
  if (!pending) return Warn("[SeedSync] Seed scan failed: {}", pending.error());
  // Settled seeds go before the certificate check and the probe, so a pass with nothing new sends
  // no request.
  std::erase_if(*pending, [this](const Seed& seed) { return synced_.contains(keyOf(seed)); });
  if (pending->empty() || !hasRegistrationCertificate(db_)) return;

  const auto service_url = airgap_.probeLocalUpdateService(ctx);
  if (!service_url) return;
  for (const Seed& seed : *pending) {
    if (ctx.Done()) return;
    // Only success is remembered. A seed that fails stays out of the set, and the loop goes on to
    // the next one.
    if (offer(ctx, *service_url, seed)) synced_.insert(keyOf(seed));
  }
}

bool SeedSync::offer(const Context& ctx, const std::string& service_url, const Seed& seed) {
  const seedarchive::Manifest& manifest = seed.manifest;
  const auto present = updateServiceHasVersion(ctx, service_url, seed);
  // This tests for an error, not for the answer "no": a failed check must not lead to an upload.
  if (!present) {
    Warn("[SeedSync] Cannot check {} v{} against {}: {}", manifest.component, manifest.version,
         service_url, present.error());
    return false;
  }
  if (*present) {
    Info("[SeedSync] {} v{} already in the update service catalog", manifest.component,
         manifest.version);
    return true;
  }
  const auto uploaded = uploadSeedToUpdateService(ctx, service_url, seed);
  if (!uploaded) {
    Warn("[SeedSync] Failed to upload seed {}: {}", os::Base(seed.path), uploaded.error());
  }
  return uploaded.has_value();
}

Result<bool> SeedSync::updateServiceHasVersion(const Context& ctx, const std::string& service_url,
                                               const Seed& seed) {
  const seedarchive::Manifest& manifest = seed.manifest;
  // The question names one architecture, that of the first artifact with the role "main"; the
  // answer then stands for the whole seed.
  const auto main = std::ranges::find(manifest.artifacts, "main", &seedarchive::Artifact::role);
  if (main == manifest.artifacts.end() || main->architecture.empty()) {
    return Fail("seed {} has no main artifact", os::Base(seed.path));
  }
  const PackageMetadataRequest question{
      .component = manifest.component, .arch = main->architecture, .version = manifest.version};
  auto response = TRY(airgap_.Post(ctx, service_url + kMetadataPath, json::ToValue(question)));
  // 404 is a plain "not there". Another status, such as 503, is an error, so the seed is neither
  // uploaded nor marked as settled.
  if (response.status != 200 && response.status != 404) return refusal(response);
  return response.status == 200;
}

Result<void> SeedSync::uploadSeedToUpdateService(const Context& ctx, const std::string& service_url,
                                                 const Seed& seed) {
  os::File file = TRY(os::File::Open(seed.path));
  const int64_t size = TRY(file.Stat()).size;
  // The shift gives whole units of 1,048,576 bytes, rounded down: 5,767,168 bytes are logged as 5
  // MB.
  Info("[SeedSync] Uploading seed {} ({} MB) to {}", os::Base(seed.path), size >> 20, service_url);

  const http::Client client = airgap_.airgapHTTPClient(0s, service_url, savedAirgapRoute(db_));
  // The body reads from the open file through a reference, so the file must outlive the request.
  // The size taken above is passed along as the body's length.
  http::ClientRequest upload{
      .method = "POST",
      .url = service_url + "/v1/release",
      .headers = {{"Content-Type", "application/octet-stream"}},
      .body = http::Body([&file](std::span<char> buffer) { return file.Read(buffer); }, size)};
  auto response = TRY(client.Do(ctx, std::move(upload)));
  if (response.status != 200) return refusal(response);
  Info("[SeedSync] Seed {} v{} ingested into the update service catalog: {}",
       seed.manifest.component, seed.manifest.version, excerpt(response));
  return {};
}

}  // namespace tovak::setup
