/*
 * Publishes packages and answers HTTP requests about them from one shared list. Publish puts a
 * build's SHA-256 into its download URL, and serve finds the build again by looking for that hash
 * in the path of a GET; other methods search by the fields of a JSON body. A build must be
 * published before a client asks for it, or the answer is 404.
 */
#include "backend/pkg/supervisor/testing/package_service.h"

#include <algorithm>

#include "base/crypto/hash.h"
#include "base/os/file.h"
#include "base/text/text.h"

namespace tovak::test {

std::string Package(std::vector<TarMember> files) {
  for (TarMember& file : files) file.name = "opt/tovak/package/" + file.name;
  return TarGz(files);
}

// A process that has exited shows as a zombie until it is collected, and as dead ("X") while its
// parent is collecting it.
bool IsAlive(int pid) {
  auto stat = os::ReadFile(fmt::format("/proc/{}/stat", pid));
  // The process name sits in parentheses and may itself contain ") ", so the cut is at the last
  // one: "7 (a) b) S 1" leaves "S 1", which starts with the state. No stat file means not alive.
  auto halves = stat ? text::CutLast(*stat, ") ") : std::nullopt;
  return halves && !halves->second.starts_with('Z') && !halves->second.starts_with('X');
}

PackageService::Metadata PackageService::Publish(const std::string& name,
                                                 const std::string& version, std::string package) {
  std::string sha256 = crypto::Sha256Hex(package);
  Metadata metadata{
      .component = name,
      .version = version,
      .sha256 = sha256,
      .size_compressed = static_cast<int64_t>(package.size()),
      .download_url = server_.url(fmt::format("/{}/{}-{}-r0.apk", sha256, name, version)),
      .docker_digest = "digest-" + version};
  auto builds = builds_.Lock();
  // Newest first, because serve takes the first match. The hash and size were read above, before
  // this move empties `package`.
  builds->insert(builds->begin(), {metadata, std::move(package)});
  return metadata;
}

void PackageService::serve(http::Request& request, http::ResponseWriter& reply) {
  json::Value body = request.ReadJson<json::Value>().value_or(json::Value());
  auto asked = [&](std::string_view key) { return json::AsString(json::Member(body, key)); };
  std::vector<Build> builds = builds_.Get();
  auto build = std::ranges::find_if(builds, [&](const Build& build) {
    const Metadata& it = build.metadata;
    if (request.method == "GET") return request.path.contains(it.sha256);
    // A request without a digest matches on the name alone and so gets the newest build.
    return (asked("component") == it.component || asked("name") == it.component) &&
           asked("docker_digest").value_or(it.docker_digest) == it.docker_digest;
  });
  if (build == builds.end()) return reply.Send(404, "text/plain", "no such package");

  const Metadata& metadata = build->metadata;
  if (request.path.ends_with("/metadata")) return reply.Json(200, metadata);
  if (request.path.ends_with("/download-url")) {
    return reply.Json(200, packageclient::DownloadURLResponse{.download_url = metadata.download_url,
                                                              .sha256 = metadata.sha256,
                                                              .size = metadata.size_compressed});
  }
  // Counted before the hook runs, so a download that the hook is holding already shows in
  // downloads().
  downloads_++;
  // The hook edits this request's copy; the published build and its hash stay as they were.
  if (DownloadHook hook = hook_.Get()) hook(request.ctx, metadata, build->package);
  reply.Send(200, "application/octet-stream", build->package);
}

}  // namespace tovak::test
