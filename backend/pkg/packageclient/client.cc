#include "backend/pkg/packageclient/client.h"

#include "base/os/env.h"
#include "base/text/text.h"

namespace tovak::packageclient {
namespace {

constexpr size_t kMaxReply = 1 << 20;

struct BuildRequest {
  std::string branch;

  static constexpr auto kFields = json::Fields(json::Field("branch", &BuildRequest::branch));
};

struct MainPackageRequest {
  std::string component;
  std::string architecture{kArchitecture};
  std::optional<BuildRequest> build;
  std::string docker_digest;

  static constexpr auto kFields =
      json::Fields(json::Field("component", &MainPackageRequest::component),
                   json::Field("arch", &MainPackageRequest::architecture),
                   json::Field("build", &MainPackageRequest::build).OmitEmpty(),
                   json::Field("docker_digest", &MainPackageRequest::docker_digest).OmitEmpty());
};

struct SubPackageRequest {
  std::string name;
  std::string version;
  std::string architecture{kArchitecture};

  static constexpr auto kFields =
      json::Fields(json::Field("name", &SubPackageRequest::name),
                   json::Field("version", &SubPackageRequest::version),
                   json::Field("arch", &SubPackageRequest::architecture));
};

std::string devBranchForComponent(std::string_view name) {
  bool appliance = name == "appliance-core" || name == "os-image";
  return os::Getenv(appliance ? "APPLIANCE_DEV_BRANCH" : "LAUNCHER_DEV_BRANCH");
}

MainPackageRequest mainPackageRequest(const std::string& name, const std::string& docker_digest) {
  MainPackageRequest request{.component = name, .docker_digest = docker_digest};
  if (auto branch = devBranchForComponent(name); !branch.empty()) request.build = {branch};
  return request;
}

std::string bearer(std::string_view token) {
  return token.empty() ? "" : fmt::format("Bearer {}", token);
}

}  // namespace

Client::Client(std::string_view base_url, http::Client http)
    : base_url_(text::TrimRight(base_url, "/")), http_(std::move(http)) {}

template <typename Reply, typename Request>
Result<Reply> Client::post(const Context& ctx, std::string_view route, const Request& body,
                           const std::string& authorization) const {
  auto request = http::JsonRequest("POST", base_url_ + std::string(route), body);
  if (!authorization.empty()) request.headers.Set("Authorization", authorization);

  auto response = TRY(http_.Do(ctx, std::move(request)), "request failed");
  auto text = response.body.ReadAll(kMaxReply);
  if (response.status != 200) {
    Error error(fmt::format("package service returned {}: {}", response.status, text.value_or("")));
    return Fail(error.With(Refusal{response.status}));
  }
  if (!text) return Fail(text.error(), "failed to decode response");
  return TRY(json::ReadFirst<Reply>(*text), "failed to decode response");
}

Result<MainMetadataResponse> Client::MainMetadata(const Context& ctx, const std::string& name,
                                                  std::string_view token,
                                                  const std::string& docker_digest) const {
  return post<MainMetadataResponse>(ctx, "/v1/package/main/metadata",
                                    mainPackageRequest(name, docker_digest), bearer(token));
}

Result<DownloadURLResponse> Client::MainDownloadURL(const Context& ctx, const std::string& name,
                                                    std::string_view token,
                                                    const std::string& docker_digest) const {
  return post<DownloadURLResponse>(ctx, "/v1/package/main/download-url",
                                   mainPackageRequest(name, docker_digest), bearer(token));
}

Result<DownloadURLResponse> Client::SubDownloadURL(const Context& ctx, const std::string& name,
                                                   const std::string& version,
                                                   const std::string& authorization) const {
  return post<DownloadURLResponse>(ctx, "/v1/package/sub/download-url",
                                   SubPackageRequest{name, version}, authorization);
}

}  // namespace tovak::packageclient
